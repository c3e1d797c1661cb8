import { useEffect, useState } from 'react';

export const WIDE_MIN_PX = 768;

const isWide = () => window.innerWidth >= WIDE_MIN_PX;

// Whether the window is wide enough for the fixed sidebar; measured on mount
// and on every resize.
export function useIsWide() {
  const [wide, setWide] = useState(isWide);
  useEffect(() => {
    const onResize = () => setWide(isWide());
    onResize();
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return wide;
}
