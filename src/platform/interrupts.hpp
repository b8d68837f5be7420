// The part of NewFile that differs per system: a table of files that an
// interrupt removes before it ends the process. Private to the system layer.
#pragma once

#include "platform/directory.hpp"

namespace tovrik::platform::interrupts {

// While one exists on a thread, no interrupt handler runs: between a file's
// creation and its registration, and while one is taken out of the table and
// kept or removed, an interrupt waits and then finds nothing half done.
class Held {
 public:
  Held();
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  Held(Held&&) = delete;
  Held& operator=(Held&&) = delete;
  ~Held();
};

// Registers a file just made; returns its slot, or -1 when the table is full.
int arm(const Directory& directory, const Path& name, const File& file);
// Frees the slot; says whether an interrupt has already removed the file.
bool disarm(int slot);

}  // namespace tovrik::platform::interrupts
