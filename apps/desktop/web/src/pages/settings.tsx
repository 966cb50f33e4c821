import { mountPage } from "../app";
import { SettingsPage } from "./settings/SettingsPage";

mountPage("settings.html", SettingsPage, "missing #root in settings.html");
