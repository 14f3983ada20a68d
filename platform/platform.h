// The only code that talks to the operating system, one header per concern:
// failures, files looked up, read and mapped, the standard input spooled,
// buffered writes, the job's output file, paths, the console and terminal,
// and the process. Code that needs only one of them includes that header
// alone.
#ifndef SEGSWEEP_PLATFORM_PLATFORM_H_
#define SEGSWEEP_PLATFORM_PLATFORM_H_

#include "platform/buffered_writer.h"
#include "platform/console.h"
#include "platform/file_handle.h"
#include "platform/file_lookup.h"
#include "platform/input_spool.h"
#include "platform/mapped_file.h"
#include "platform/output_file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/read_only_file.h"
#include "platform/system_error.h"
#include "platform/whole_files.h"

#endif  // SEGSWEEP_PLATFORM_PLATFORM_H_
