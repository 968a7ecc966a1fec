#pragma once
// WCAG contrast between two colours, and a colour moved until it stands out
// from its ground. Pure.
#include "toolkit/colors.h"

// The least contrast a selection band keeps against the rows (WCAG's for
// the parts of a control, text excepted).
inline constexpr double BAND_CONTRAST = 3.0;

// WCAG relative luminance of an sRGB colour, 0 (black) to 1 (white).
double relative_luminance(Rgb color);

// (lighter + 0.05) / (darker + 0.05): 1 for equal colours, 21 for black on white.
double contrast_ratio(Rgb a, Rgb b);

// `color` itself when it already has `ratio` against `ground`; else mixed
// toward `toward` (a colour that stands out from the ground, such as the
// text's) in steps of 5% until it does, the first such mix; `toward` itself
// when no mix does.
Rgb visible_against(Rgb color, Rgb ground, Rgb toward, double ratio = BAND_CONTRAST);

// Of two colours, the one with more contrast against `ground`: the text
// over a band, which a strong band may need in the rows' colour instead.
Rgb more_contrast(Rgb ground, Rgb first, Rgb second);
