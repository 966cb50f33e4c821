// The `app` module: shared by every page and loaded once per window. It
// carries the component library, the page entry, the command client, the
// event subscriptions, the page bootstrap and the text tables.
import { createElement, type ComponentType } from "react";
import { createRoot, type Root } from "react-dom/client";
import { bootstrapPage } from "./bootstrap";
import "./app.css";

export { createRoot };
export { ipcClient, ipcCommands, type ComposeOverrides, type IpcClient } from "./ipc";
export {
  listenCompare,
  listenComposePrefill,
  listenHotkeysRegistered,
  listenTranslation,
  type CompareHandlers,
  type ComposePrefill,
  type ShellEvent,
  type TranslationHandlers,
  type UnlistenFn,
} from "./events";
export { bootstrapPage, type AppliedTheme, type ThemeSetting } from "./bootstrap";
export { errorText } from "./errors";
export { dragRegionAttribute, subscribeUntilDisposed } from "./shell";
export { getUiLocale, subscribeUiLocale, type UiLocale } from "./locale";
export {
  themeChoices,
  uiLocaleChoices,
  useTranslator,
  type Choice,
  type TextKey,
  type TextParams,
  type Translator,
} from "./texts";

// Mounts a page's root component on the document's #root element. A document
// without it is broken: throw, render nothing, leave the window blank.
// Between the two, the bootstrap starts; the page renders without waiting.
export function mountPage(
  documentName: string,
  Page: ComponentType,
  missingRootMessage = `missing #root mount point: ${documentName} is broken`,
): Root {
  const element = document.getElementById("root");
  if (!element) throw new Error(missingRootMessage);
  void bootstrapPage();
  const root = createRoot(element);
  root.render(createElement(Page));
  return root;
}
