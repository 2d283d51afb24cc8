// Keeps a rarely taken path out of the function that calls it, so that the path taken once per
// byte keeps a small frame.
#pragma once

#ifdef _MSC_VER
#define PLATFORM_OUT_OF_LINE __declspec(noinline)
#else
#define PLATFORM_OUT_OF_LINE [[gnu::noinline]]
#endif
