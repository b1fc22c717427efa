/*
 * What the tests reach of the limit evaluation beyond its public functions.
 * Only tests include this header.
 */
#ifndef G168_TESTING_H
#define G168_TESTING_H

/* L Sgen of the last Noise-Pt. 1 run, dBm0, which the later noise tests'
   curves start from; -40 when the program starts, kept across imports.
   Owned by curves.cpp. */
extern double noiseReference;

#endif
