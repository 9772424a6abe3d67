// The generator's own elementary functions. Files that go into the track
// digest must come out the same on every machine, so they use only + - * /
// and sqrt (exact in IEEE arithmetic) and these polynomial forms, never the
// C library's sin or exp, whose last bits differ between versions.
#pragma once

const double datagen_pi = 3.14159265358979323846;

double datagen_sin(double x);
double datagen_cos(double x);
double datagen_atan(double x);
double datagen_atan2(double y, double x);
double datagen_exp(double x);
// Floor that does not depend on the rounding mode.
double datagen_floor(double x);
