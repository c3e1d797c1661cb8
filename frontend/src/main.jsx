// Imported first: the stored session is asked for before the rest of the
// page's script is evaluated and before the first render.
import './app/askSessionEarly.js';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
// Loaded first: the theme is applied before the first screen is drawn.
import './stores/themeStore.js';
import App from './App.jsx';
import { earlyAnswerSettled } from './app/sessionRequest.js';
import './index.css';

// The first render waits for the stored session asked for at the start
// (a few milliseconds), so the first screen drawn is the right one; after
// 150 ms it goes ahead and the guard's spinner waits instead.
earlyAnswerSettled(150).then(() => {
  createRoot(document.getElementById('root')).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
});
