// Whether the panel's source text is a saved favourite. Reads (one per start)
// and toggles are numbered, and only the answer to the newest of them sets
// the flag: a slow answer about an earlier text never overwrites a newer one.
import { useCallback, useRef, useState } from "react";
import { ipcClient } from "../../app";

export interface Favourite {
  favourited: boolean;
  /** Asks whether `text` is a favourite; a failure reads as not. */
  read(text: string): void;
  /** Adds or removes the favourite; rejects with the command's error text. */
  toggle(text: string, translation: string | null): Promise<void>;
}

export function useFavourite(): Favourite {
  const [favourited, setFavourited] = useState(false);
  const newest = useRef(0);

  const read = useCallback((text: string) => {
    const asked = ++newest.current;
    const apply = (value: boolean) => {
      if (asked === newest.current) setFavourited(value);
    };
    ipcClient.favoritesStatus([text]).then(
      (reply: unknown) => apply(Array.isArray(reply) && reply[0] === true),
      () => apply(false),
    );
  }, []);

  const toggle = useCallback(async (text: string, translation: string | null) => {
    const asked = ++newest.current;
    const reply: unknown = await ipcClient.favoriteToggle(text, translation);
    if (asked === newest.current && typeof reply === "boolean") setFavourited(reply);
  }, []);

  return { favourited, read, toggle };
}
