/* The one export macro of the ostrel2xml shared library (built with -fvisibility=hidden). */
#ifndef OSTREL2XML_EXPORT_H
#define OSTREL2XML_EXPORT_H

#if defined(_WIN32)
#define OSTREL2XML_API __declspec(dllexport)
#else
#define OSTREL2XML_API __attribute__((visibility("default")))
#endif

#endif
