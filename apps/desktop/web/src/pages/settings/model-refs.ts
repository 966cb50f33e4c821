// Provider and model pairs as the settings page edits them: the scene rows,
// the fallback order and the comparison set. Texts are kept as typed; only
// the completeness test trims.
import type { Translator } from "../../app";
import type { ModelRef, SceneModels } from "../../shared/settings-record";

export const emptyModelRef: ModelRef = Object.freeze({ providerId: "", model: "" });

/** The five members of SceneModels that hold one pair, in display order. */
export type SceneKey = "selection" | "compose" | "silentReplace" | "ocr" | "wordCard";

export const sceneKeys: readonly SceneKey[] = ["selection", "compose", "silentReplace", "ocr", "wordCard"];

export function isCompleteModelRef(ref: ModelRef | null | undefined): boolean {
  return !!ref && ref.providerId.trim() !== "" && ref.model.trim() !== "";
}

/** A copy with the scene's pair, or null there when the pair is incomplete. */
export function setSceneModel(scenes: SceneModels, key: SceneKey, ref: ModelRef): SceneModels {
  return { ...scenes, [key]: isCompleteModelRef(ref) ? { providerId: ref.providerId, model: ref.model } : null };
}

/** The raw provider id and the model, never the provider's label. */
export function modelRefText(ref: ModelRef | null, t: Translator): string {
  return ref && isCompleteModelRef(ref) ? `${ref.providerId} · ${ref.model}` : t("prefs.scene.useDefaultModel");
}

export function sameModelRef(a: ModelRef, b: ModelRef): boolean {
  return a.providerId === b.providerId && a.model === b.model;
}

/** The list itself for an incomplete or present pair; else a new list with it at the end. */
export function addModelRef(list: readonly ModelRef[], ref: ModelRef): readonly ModelRef[] {
  if (!isCompleteModelRef(ref) || list.some((r) => sameModelRef(r, ref))) return list;
  return [...list, ref];
}

export function removeAt<T>(list: readonly T[], index: number): T[] {
  return list.filter((_, i) => i !== index);
}

/** The element at index moved by delta; the list itself when either end falls outside. */
export function shiftItem<T>(list: readonly T[], index: number, delta: number): readonly T[] {
  const to = index + delta;
  if (index < 0 || index >= list.length || to < 0 || to >= list.length) return list;
  const next = [...list];
  const [item] = next.splice(index, 1);
  next.splice(to, 0, item);
  return next;
}
