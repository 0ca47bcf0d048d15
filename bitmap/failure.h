#pragma once

// Why a bitmap could not be read or written. The layers below the library
// throw one of these (`throw Failure::badFormat;`); the library's one handler
// turns it into its status, whose text the library alone holds. An enum of
// its own rather than tovrin_status, so that this floor needs nothing from
// the public interface above it.

namespace tovrin {

enum class Failure { cannotOpen, badFormat, noMemory, cannotCreate, cannotWrite };

}  // namespace tovrin
