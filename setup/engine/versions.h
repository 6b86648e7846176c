// Version texts such as "2.0.0": the product's version on the medium against
// what the registry says is installed.
#pragma once

// Compares two version texts component by component: -1 when a is the
// smaller, 1 when it is the larger, 0 when they are equal. Each text holds
// up to three components; the first two end at ".", the third at ".", CR or
// LF, and what follows the third is ignored. A component is a non-empty run
// between such separators (separators in a row count as one, leading ones
// are skipped). A text that runs out of components first is the smaller one
// (1.2 < 1.2.0); two texts that run out together are equal (so are two empty
// texts). Components compare as decimal numbers read as atoi reads them
// (blanks, sign, leading digits; no digits read as 0). Null counts as empty.
int CompareVersions(const char* a, const char* b);
