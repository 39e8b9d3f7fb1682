#pragma once

#include <QPalette>
#include <QString>

// The application style sheet of a look: the slider part, the common part and
// the theme part, in this order, so that theme rules win over common rules of
// the same specificity. Dark or not is read from the palette's Window colour;
// the theme part is the dark one for a dark palette, else the paper one for
// "paper", else the light one. Tool tips get the palette's tool-tip colours
// as literal values (this Qt does not resolve palette(tool-tip-base)).
QString composeThemeStyleSheet(const QString& theme, const QPalette& palette);
