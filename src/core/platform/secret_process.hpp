#pragma once
// Keeps a process that holds a secret in memory from handing it out: no core
// file, and no reading of its memory by a tracer or /proc reader of the same
// user (the process becomes non-dumpable).
namespace platform {

// True when both settings took effect. Safe to call more than once.
bool keep_memory_private();

}  // namespace platform
