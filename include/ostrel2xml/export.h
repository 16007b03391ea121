/* The one export macro of the ostrel2xml shared library (built with -fvisibility=hidden), and
 * the calling convention of its C functions: the Windows standard call convention (the callee
 * removes its arguments), which is the platform's default everywhere else. */
#ifndef OSTREL2XML_EXPORT_H
#define OSTREL2XML_EXPORT_H

#if defined(_WIN32)
/* OSTREL2XML_BUILDING is set while the library itself is compiled; a host imports. */
#if defined(OSTREL2XML_BUILDING)
#define OSTREL2XML_API __declspec(dllexport)
#else
#define OSTREL2XML_API __declspec(dllimport)
#endif
#define OSTREL2XML_CALL __stdcall
#else
#define OSTREL2XML_API __attribute__((visibility("default")))
#define OSTREL2XML_CALL
#endif

/* The C functions. The 32-bit library exports them through its definition file only, under
 * their plain names (OstrelToXml, not the decorated OstrelToXml@12). */
#if defined(_WIN32) && !defined(_WIN64) && defined(OSTREL2XML_BUILDING)
#define OSTREL2XML_C_API
#else
#define OSTREL2XML_C_API OSTREL2XML_API
#endif

/* A 32-bit host built with GCC or Clang imports the C functions under those plain names, as the
 * library's import library lists them (other compilers make an import library of their own from
 * the DLL's exports). */
#if defined(_WIN32) && !defined(_WIN64) && !defined(OSTREL2XML_BUILDING) && defined(__GNUC__)
#define OSTREL2XML_C_NAME(name) __asm__(#name)
#else
#define OSTREL2XML_C_NAME(name)
#endif

#endif
