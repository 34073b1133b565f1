#pragma once

#include <cstdint>

namespace brv::platform {

// What an interrupt does. On POSIX the interrupts are SIGINT, SIGTERM and
// SIGHUP (each unless the program was started with it ignored, as nohup
// does); on Windows Ctrl+C, Ctrl+Break and the console closing (and the
// session ending). The program then removes every file registered for
// removal (the temporary archive of a create, the partial file of an
// extraction), puts the console back as it found it and ends: on POSIX by
// the same signal with its default action, so that the caller sees it (a
// shell shows status 128 + the signal number); on Windows with status
// STATUS_CONTROL_C_EXIT (0xC000013A), as the system's own handler does.
// kill -9, a crash or a power loss can still leave such files behind; their
// names say what they are.
//
// POSIX: a signal handler does the cleanup with only what is safe in one
// (interrupt_posix.cpp); programs started later get the default actions
// back, as exec gives them. Windows: the system calls the console control
// handler on a thread of its own.
//
// Call once at program entry, before any other thread starts. Without it
// (in the unit tests) interrupts end the program as the system does by
// default, and registrations are kept but never acted on.
void handle_interrupts();

// A file that an interrupt removes for as long as this object is alive (and
// not released). Only platform code registers files, while it creates them,
// holding an InterruptHold, so that no interrupt can come between the
// creation and the registration: see Folder::create_unique_file. Moves
// carry the registration; it must not outlive the Folder the file was
// created in.
class InterruptRemoval
{
public:
  InterruptRemoval() = default;
  InterruptRemoval(InterruptRemoval&& other) noexcept;
  InterruptRemoval& operator=(InterruptRemoval&& other) noexcept;
  InterruptRemoval(const InterruptRemoval&) = delete;
  InterruptRemoval& operator=(const InterruptRemoval&) = delete;
  ~InterruptRemoval();

  // Ends the registration (the file was renamed or removed).
  void release();

private:
  friend struct InterruptRegistry;
  explicit InterruptRemoval(std::uint64_t id)
    : m_id(id)
  {
  }

  std::uint64_t m_id = 0; // 0: nothing registered
};

// Held across a step whose effect on disk an interrupt must see whole or
// not at all: the creation and registration of a file to remove (platform
// code), or one turn of an extraction's entries (files made or placed,
// folders made), which must not go on while an interrupt removes the files
// of later entries. An interrupt waits for the steps under way before it
// removes the files registered; a step that would begin after it waits
// instead for the end of the process, which the interrupt brings. On POSIX
// the interrupts are blocked on the holding thread meanwhile. Holds nest on
// one thread.
class InterruptHold
{
public:
  InterruptHold();
  ~InterruptHold();
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;
};

// Whether a line of the terminal behind standard error is left unfinished
// (a progress bar being drawn): an interrupt then ends it first, so that
// the shell's prompt starts on a line of its own.
void set_terminal_line_open(bool open);

} // namespace brv::platform
