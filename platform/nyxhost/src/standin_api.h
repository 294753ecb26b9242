/* Marks the stand-in's C entry points: the library is built with hidden
 * visibility, so only what carries this mark is exported. */
#ifndef NYXHOST_STANDIN_API_H
#define NYXHOST_STANDIN_API_H

#define NYX_STANDIN_API extern "C" __attribute__((visibility("default")))

#endif
