// Entry of compose.html.
import { mountPage } from "../app";
import { ComposePage } from "./compose/ComposePage";

mountPage("compose.html", ComposePage);
