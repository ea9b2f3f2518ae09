#pragma once

namespace corvane {

// The tabs of the live notes panel, in their order.
enum class LiveTab { Thoughts, Transcript, Ask };
// The tabs of a note's detail page, in their order.
enum class NotesTab { Thoughts, Transcript, Summary };

}  // namespace corvane
