// The product's website and contact address, values of the build (see the
// pages' CMakeLists): the About tab's links, and the one mail link that the
// native side's open_external lets through besides https links.
declare const __KIVO_WEBSITE__: string;
declare const __KIVO_CONTACT_EMAIL__: string;

export const productWebsite: string = __KIVO_WEBSITE__;
export const contactAddress: string = __KIVO_CONTACT_EMAIL__;
export const contactMailLink = `mailto:${contactAddress}`;
