// The view of one translation request as it streams in.
import { useState } from "react";

export type PanelStatus = "idle" | "streaming" | "done" | "error";

export interface PanelState {
  status: PanelStatus;
  requestId: number;
  source: string;
  translation: string;
  provider: string;
  model: string;
}

export const initialPanelState: PanelState = {
  status: "idle",
  requestId: 0,
  source: "",
  translation: "",
  provider: "",
  model: "",
};

// One view, starting idle.
export function usePanelView(): [PanelState, (next: PanelState) => void] {
  return useState<PanelState>(initialPanelState);
}
