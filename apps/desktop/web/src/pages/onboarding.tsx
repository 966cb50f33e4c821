import { mountPage } from "../app";
import { OnboardingPage } from "./onboarding/OnboardingPage";

mountPage("onboarding.html", OnboardingPage);
