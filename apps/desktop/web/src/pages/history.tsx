// Entry of history.html.
import { mountPage } from "../app";
import { HistoryPage } from "./history/HistoryPage";

mountPage("history.html", HistoryPage);
