/*
 * A ready log service for hosts that have none of their own: an ILogFactory
 * whose logs write each line to a callback, a file or standard error.
 *
 * Pass the factory as the host argument of the first ModuleCreateInstance
 * (or answer IID_ILogFactory with it from the host's own QueryInterface).
 * The module then creates its one log from it and keeps that log until it is
 * unloaded; each log keeps what it writes to (the file, the callback) alive
 * by itself, so the host may release the factory at any time.
 *
 * Every log is safe to write from several threads at once. A line reaches
 * its destination formatted ("%s" a UTF-16 string, "%d" a signed and "%u" an
 * unsigned 32-bit value, "%x" hexadecimal, "%%" a percent sign), without the
 * line feed it ends with. This header compiles as C and as C++; link the
 * target AVPluginManager::hostlog.
 */
#ifndef AVPLUGINMANAGER_HOSTLOG_H
#define AVPLUGINMANAGER_HOSTLOG_H

#include "AVPluginManager/AVComponentModule.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Receives one line: the name of the log it was written to (the writing
   module's file title, e.g. "AVPluginManager") and the line without its line
   feed. Called on the writing thread, possibly on several threads at once and
   with the writer's locks held: it must not call back into the module. */
typedef void (*AVHostLogLineFn)(void *context, const WCHAR *logName, const WCHAR *line);

/* Each function stores a new factory with one reference at *ppFactory and
   returns S_OK, or stores null and returns the failure: E_POINTER for a null
   argument, E_OUTOFMEMORY, or the file's error. */

/* Lines go to callback(context, ...). */
HRESULT AVHostLogCreateCallbackFactory(AVHostLogLineFn callback, void *context, ILogFactory **ppFactory);

/* Lines are appended to the file at path (created when missing, its folder
   must exist) in UTF-8, one "logName: line" a line. The file stays open, and
   readable by others, while the factory or any of its logs lives. */
HRESULT AVHostLogCreateFileFactory(const WCHAR *path, ILogFactory **ppFactory);

/* Lines go to the process's standard error as it is at each line, one
   "logName: line" a line: UTF-16 to a console, UTF-8 to a file or pipe. */
HRESULT AVHostLogCreateStandardErrorFactory(ILogFactory **ppFactory);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
