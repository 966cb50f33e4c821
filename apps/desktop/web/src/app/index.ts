// The `app` module: shared by every page and loaded once per window. It
// carries the component library and the page entry.
import { createElement, type ComponentType } from "react";
import { createRoot, type Root } from "react-dom/client";
import "./app.css";

export { createRoot };

// Mounts a page's root component on the document's #root element. A document
// without it is broken: throw, render nothing, leave the window blank.
export function mountPage(
  documentName: string,
  Page: ComponentType,
  missingRootMessage = `missing #root mount point: ${documentName} is broken`,
): Root {
  const element = document.getElementById("root");
  if (!element) throw new Error(missingRootMessage);
  const root = createRoot(element);
  root.render(createElement(Page));
  return root;
}
