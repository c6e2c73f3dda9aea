#pragma once
// Handing freed heap memory back to the system.

namespace tessarn {

// After a phase that allocated and freed much (a bulk import), returns the allocator's free pages
// to the system so the resident size reflects what the database holds. Costs a walk over the
// allocator's free lists; does nothing where the allocator cannot do it.
void return_free_memory();

}  // namespace tessarn
