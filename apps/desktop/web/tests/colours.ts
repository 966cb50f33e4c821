// Colour arithmetic inside a page, for tests that judge what a person would
// read: a script defining window.__colour before the page's own scripts, and
// its face for the test's page.evaluate callbacks. Colours are [r, g, b, a]
// with channels 0-255 and alpha 0-1. Written as text so that nothing the test
// compiler adds reaches the page.

export type Rgba = [number, number, number, number];

export interface ColourTools {
  /** A computed colour ("rgb(…)", "rgba(…)", "color(srgb …)") read as RGBA. */
  parse(text: string): Rgba;
  /** The colours of a computed background-image's gradients, bottom layer first. */
  layers(backgroundImage: string): Rgba[];
  /** `top` painted over `bottom`. */
  over(top: Rgba, bottom: Rgba): Rgba;
  /** What shows behind an element's text: its background and its ancestors' painted together. */
  background(element: Element): Rgba;
  /** The WCAG contrast ratio of two opaque colours. */
  contrast(a: Rgba, b: Rgba): number;
}

export const colourScript = `
  (() => {
    const parse = (text) => {
      const srgb = /^color\\(srgb ([\\d.e-]+) ([\\d.e-]+) ([\\d.e-]+)(?: \\/ ([\\d.e-]+))?\\)$/.exec(text);
      if (srgb) return [srgb[1] * 255, srgb[2] * 255, srgb[3] * 255, srgb[4] === undefined ? 1 : Number(srgb[4])];
      const rgb = /^rgba?\\(([\\d.]+), ([\\d.]+), ([\\d.]+)(?:, ([\\d.]+))?\\)$/.exec(text);
      if (rgb) return [Number(rgb[1]), Number(rgb[2]), Number(rgb[3]), rgb[4] === undefined ? 1 : Number(rgb[4])];
      const lab = /^oklab\\(([\\d.e-]+) ([\\d.e-]+) ([\\d.e-]+)(?: \\/ ([\\d.e-]+))?\\)$/.exec(text);
      if (lab) {
        // OKLab to linear sRGB to sRGB.
        const [L, a, b] = [Number(lab[1]), Number(lab[2]), Number(lab[3])];
        const l = (L + 0.3963377774 * a + 0.2158037573 * b) ** 3;
        const m = (L - 0.1055613458 * a - 0.0638541728 * b) ** 3;
        const s = (L - 0.0894841775 * a - 1.291485548 * b) ** 3;
        const linear = [
          4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
          -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
          -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s,
        ];
        const gamma = (v) => 255 * Math.min(1, Math.max(0, v <= 0.0031308 ? 12.92 * v : 1.055 * v ** (1 / 2.4) - 0.055));
        return [gamma(linear[0]), gamma(linear[1]), gamma(linear[2]), lab[4] === undefined ? 1 : Number(lab[4])];
      }
      throw new Error("unread colour: " + text);
    };
    const layers = (image) =>
      image === "none"
        ? []
        : [...image.matchAll(/linear-gradient\\(((?:rgba?|color)\\([^)]*\\))/g)].map((m) => parse(m[1])).reverse();
    const over = (top, bottom) => {
      const a = top[3] + bottom[3] * (1 - top[3]);
      if (a === 0) return [0, 0, 0, 0];
      const mix = (i) => (top[i] * top[3] + bottom[i] * bottom[3] * (1 - top[3])) / a;
      return [mix(0), mix(1), mix(2), a];
    };
    const own = (element) => {
      const style = getComputedStyle(element);
      let colour = parse(style.backgroundColor);
      // Gradients of one colour that cover the box (a hover wash); a sized
      // one is a line or a mark, not what the text stands on.
      if (/^auto( auto)?(, auto( auto)?)*$/.test(style.backgroundSize)) {
        for (const layer of layers(style.backgroundImage)) colour = over(layer, colour);
      }
      return colour;
    };
    const background = (element) => {
      const chain = [];
      for (let e = element; e; e = e.parentElement) chain.push(e);
      let colour = [255, 255, 255, 1];
      for (const e of chain.reverse()) colour = over(own(e), colour);
      return colour;
    };
    const luminance = (c) => {
      const channel = (v) => {
        const s = v / 255;
        return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * channel(c[0]) + 0.7152 * channel(c[1]) + 0.0722 * channel(c[2]);
    };
    const contrast = (a, b) => {
      const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    window.__colour = { parse, layers, over, background, contrast };
  })();`;
