// A screen loaded the first time it is shown: its module (and what only it
// uses) is split from the start bundle, so the first screen evaluates no
// more than it draws. Until loaded it suspends (the nearest Suspense shows
// its fallback); once loaded it renders at once. `preload()` fetches it
// ahead (the tests do, so a screen is there on its first render as before).
import { createElement, lazy, useState } from 'react';

const loaders = [];

export function lazyScreen(load) {
  let loaded = null;
  let loading = null;
  const preload = () =>
    (loading ??= load().then((module) => {
      loaded = module.default;
      return module;
    }));
  loaders.push(preload);
  const Pending = lazy(preload);
  // The choice is made once per mounting, so a shown screen keeps its type
  // (and its state) on later renders.
  function Screen(props) {
    const [Ready] = useState(() => loaded);
    return createElement(Ready ?? Pending, props);
  }
  Screen.preload = preload;
  return Screen;
}

export function preloadAllScreens() {
  return Promise.all(loaders.map((preload) => preload()));
}
