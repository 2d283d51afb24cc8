// Where the calls of the path taken once per byte go. A rarely taken path is kept out of the
// function that calls it, so that the per-byte path keeps a small frame; and the per-byte path
// takes in every call it makes that can be taken in, also one defined in another source file
// where the build optimises across them (the socket's record is found by each system's layer).
#pragma once

#ifdef _MSC_VER
#define PLATFORM_OUT_OF_LINE __declspec(noinline)
#define PLATFORM_CALLS_INLINED
#else
#define PLATFORM_OUT_OF_LINE [[gnu::noinline]]
#define PLATFORM_CALLS_INLINED [[gnu::flatten]]
#endif
