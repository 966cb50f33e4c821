// Entry of quick.html.
import { mountPage } from "../app";
import { QuickPage } from "./quick/QuickPage";

mountPage("quick.html", QuickPage);
