// Entry of compare.html.
import { mountPage } from "../app";
import { ComparePage } from "./compare/ComparePage";

mountPage("compare.html", ComparePage);
