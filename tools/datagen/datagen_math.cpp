/*
 * Computes elementary functions from basic arithmetic, with std::sqrt as the only library call.
 * Sine, cosine, arctangent and exponential share one scheme: fold the argument into a small range,
 * sum a fixed number of series terms there, then undo the folding.
 */
#include "tools/datagen/datagen_math.h"

#include <cmath>

double datagen_floor(double x) {
    // The cast truncates toward zero, so negative fractions need the step down: -2.5 gives -2,
    // then -3. x must fit in a long long.
    double t = static_cast<double>(static_cast<long long>(x));
    return t > x ? t - 1 : t;
}

// sin on [-pi/4, pi/4]: Taylor terms to x^15, below 1e-16 there.
static double sin_core(double x) {
    double x2 = x * x;
    double term = x, sum = x;
    for (int n = 1; n <= 7; n++) {
        term = -term * x2 / ((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}

static double cos_core(double x) {
    double x2 = x * x;
    double term = 1, sum = 1;
    for (int n = 1; n <= 8; n++) {
        term = -term * x2 / ((2 * n - 1) * (2 * n));
        sum += term;
    }
    return sum;
}

// Reduces x to r in [-pi/4, pi/4] with x = r + k * pi/2.
static double reduce(double x, long long *quadrant) {
    const double half_pi = datagen_pi / 2;
    // Rounds to the nearest quarter turn: x = 3 gives k = 2 and r = -0.1416, and datagen_sin
    // returns -sin_core(r) = 0.1411.
    double k = datagen_floor(x / half_pi + 0.5);
    *quadrant = static_cast<long long>(k);
    return x - k * half_pi;
}

double datagen_sin(double x) {
    long long q;
    double r = reduce(x, &q);
    // The remainder of a negative q is negative or zero; adding 4 maps q = -1 to case 3.
    switch (((q % 4) + 4) % 4) {
    case 0: return sin_core(r);
    case 1: return cos_core(r);
    case 2: return -sin_core(r);
    default: return -cos_core(r);
    }
}

double datagen_cos(double x) {
    long long q;
    double r = reduce(x, &q);
    switch (((q % 4) + 4) % 4) {
    case 0: return cos_core(r);
    case 1: return -sin_core(r);
    case 2: return -cos_core(r);
    default: return sin_core(r);
    }
}

// atan on |x| <= 1 by halving the angle twice, then the series.
double datagen_atan(double x) {
    if (x < 0) return -datagen_atan(-x);
    if (x > 1) return datagen_pi / 2 - datagen_atan(1 / x);
    // atan(x) = 2 atan(x / (1 + sqrt(1 + x^2)))
    double y = x;
    // At x = 1 the halvings give 0.4142, then 0.1989, small enough for twelve more terms; the
    // factor 4 on return undoes them.
    for (int i = 0; i < 2; i++) y = y / (1 + std::sqrt(1 + y * y));
    double y2 = y * y, term = y, sum = y;
    for (int n = 1; n <= 12; n++) {
        term = -term * y2;
        sum += term / (2 * n + 1);
    }
    return 4 * sum;
}

double datagen_atan2(double y, double x) {
    if (x > 0) return datagen_atan(y / x);
    // With x negative, y = 0 counts as the upper side and gives pi.
    if (x < 0) return y >= 0 ? datagen_atan(y / x) + datagen_pi : datagen_atan(y / x) - datagen_pi;
    if (y > 0) return datagen_pi / 2;
    if (y < 0) return -datagen_pi / 2;
    return 0;
}

// exp by 2^k * e^r with |r| <= ln2 / 2, the series to r^18.
double datagen_exp(double x) {
    const double ln2 = 0.69314718055994530942;
    // Keeps the result finite and the scale loop short, at about 1010 steps at most.
    if (x > 700) x = 700;
    if (x < -700) return 0;
    double k = datagen_floor(x / ln2 + 0.5);
    double r = x - k * ln2;
    double term = 1, sum = 1;
    for (int n = 1; n <= 18; n++) {
        term = term * r / n;
        sum += term;
    }
    long long e = static_cast<long long>(k);
    double scale = 1;
    double base = e >= 0 ? 2.0 : 0.5;
    // Multiplying by 2 or 0.5 is exact here, so scaling adds no rounding error. For x = 1, k is 1
    // and e^0.3069 = 1.3591 doubles to 2.7183.
    for (long long i = 0, n = e >= 0 ? e : -e; i < n; i++) scale *= base;
    return sum * scale;
}
