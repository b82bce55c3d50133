/* The mark on every function the KESTRANE engine library exports. */
#ifndef KESTRANE_API_H
#define KESTRANE_API_H

#if defined(_WIN32)
#define KESTRANE_API __declspec(dllexport)
#else
#define KESTRANE_API __attribute__((visibility("default")))
#endif

#endif
