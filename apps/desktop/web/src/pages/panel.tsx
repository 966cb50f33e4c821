// Entry of panel.html.
import { mountPage } from "../app";
import { PanelPage } from "./panel/PanelPage";

mountPage("panel.html", PanelPage);
