/*
 * What the tests reach of the limit evaluation beyond its public functions.
 * Only tests include this header.
 */
#ifndef KOVAN_G168_TESTING_H
#define KOVAN_G168_TESTING_H

#include "state/state.h"

/* L Sgen of the last Noise-Pt. 1 run, dBm0, which the later noise tests'
   curves start from; -40 when the program starts, kept across imports in
   the program's state. */
inline double &noiseReference = program.noiseReference;

#endif
