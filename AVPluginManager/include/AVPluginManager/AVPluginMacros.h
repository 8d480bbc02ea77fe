/*
 * What the public headers need of the language, the same in C and in C++: a
 * check made when compiling, and the marks for names a file may leave unused.
 * This header compiles as C and as C++.
 */
#ifndef AVPLUGINMANAGER_AVPLUGINMACROS_H
#define AVPLUGINMANAGER_AVPLUGINMACROS_H

#ifdef __cplusplus
#define AVPLUGIN_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define AVPLUGIN_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* A constant a header defines and a file that includes it may never use. */
#if defined(__GNUC__)
#define AVPLUGIN_UNUSED_CONSTANT __attribute__((unused))
#else
#define AVPLUGIN_UNUSED_CONSTANT
#endif

/* An argument a function takes and does not use. */
#define AVPLUGIN_UNUSED(x) ((void)(x))

#endif
