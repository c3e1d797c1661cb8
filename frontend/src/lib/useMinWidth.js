import { useEffect, useState } from 'react';

// Whether the window is at least `px` wide; measured on mount and on every
// resize.
export function useMinWidth(px) {
  const [wide, setWide] = useState(() => window.innerWidth >= px);
  useEffect(() => {
    const onResize = () => setWide(window.innerWidth >= px);
    onResize();
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, [px]);
  return wide;
}
