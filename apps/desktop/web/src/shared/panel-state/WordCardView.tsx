// The dictionary card of a word lookup: the word with its reading and a
// button that reads it aloud, then senses, forms and examples.
import { ipcClient, useTranslator } from "../../app";
import type { CardPayload } from "./payloads";

export function WordCardView({ card }: { card: CardPayload }) {
  const t = useTranslator();
  return (
    <div className="flex flex-col gap-2" data-word-card="">
      <div className="flex items-baseline gap-2">
        <span className="text-base font-semibold text-text-primary">{card.word}</span>
        {card.phonetic ? <span className="text-xs text-text-tertiary">{card.phonetic}</span> : null}
        <button
          type="button"
          className="kivo-pressable ml-auto rounded-sm px-1.5 py-0.5 text-xs text-text-secondary"
          onClick={() => {
            ipcClient.speakText(card.word).catch(() => {});
          }}
        >
          {t("wordCard.speak")}
        </button>
      </div>
      {card.senses.length > 0 ? (
        <ul className="flex flex-col gap-1 text-sm">
          {card.senses.map((sense) => (
            <li key={`${sense.partOfSpeech}|${sense.definition}`} className="flex gap-2">
              {sense.partOfSpeech ? <span className="shrink-0 text-text-tertiary">{sense.partOfSpeech}</span> : null}
              <span className="text-text-primary">{sense.definition}</span>
            </li>
          ))}
        </ul>
      ) : null}
      {card.forms.length > 0 ? <p className="text-xs text-text-secondary">{card.forms.join(" / ")}</p> : null}
      {card.examples.length > 0 ? (
        <ul className="flex flex-col gap-1.5 border-t border-border pt-2 text-xs">
          {card.examples.map((example) => (
            <li key={`${example.source}|${example.target}`}>
              <p className="text-text-secondary">{example.source}</p>
              <p className="text-text-tertiary">{example.target}</p>
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
