// Keys answered by the whole window of a page that shows a translation. The
// listener is added once and calls the handler of the latest render, swapped in
// as that render is committed, before it is painted: a key pressed as soon as
// the page shows a new state is handled with that state, not with the one of
// the render before, whose effects may still wait behind the key in the page's
// task queue.
import { useEffect, useLayoutEffect, useRef } from "react";

export function useWindowKeydown(handler: (e: KeyboardEvent) => void): void {
  const latest = useRef(handler);
  useLayoutEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => latest.current(e);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}
