// The only code that talks to the operating system, in four concerns:
// files and mapping, the job's output file, the console and terminal, and
// the process. Code that needs only one of them includes that header alone.
#ifndef SEGSWEEP_PLATFORM_PLATFORM_H_
#define SEGSWEEP_PLATFORM_PLATFORM_H_

#include "platform/console.h"
#include "platform/files.h"
#include "platform/output_file.h"
#include "platform/paths.h"
#include "platform/process.h"

#endif  // SEGSWEEP_PLATFORM_PLATFORM_H_
