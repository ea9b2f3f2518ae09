#pragma once

namespace corvane {

class Clock;
class ClipTranscriber;
class RecordTitler;
class SyncEngine;

// What a voice record store borrows from the rest of the application; each outlives the store.
struct VoiceStoreServices {
    SyncEngine& sync;
    ClipTranscriber& transcriber;
    RecordTitler* titler = nullptr;  // ideas and tasks ask it for titles; without it no title is generated
    Clock* clock = nullptr;          // null: the system clock
};

}  // namespace corvane
