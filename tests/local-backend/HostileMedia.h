#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace corvane::test {

// Tiny recordings a stranger could send through a request link to hold up or swell the backend that
// measures and rewrites them, made by the ffmpeg program in `folder` and then patched.
struct HostileMedia {
    std::string name;   // as the sender's browser names it
    std::string bytes;
};

// A movie made by the ffmpeg program from `inputs` (lavfi sources and the like) with `output`
// arguments; its bytes, empty when it could not be made.
std::string madeByFfmpeg(const QString& folder, const QString& name, const QStringList& inputs,
                         const QStringList& output);

// Two black 640x360 VP8 frames ten hours apart (a rewrite that fills the gap makes 36,000 frames).
std::string framesTenHoursApart(const QString& folder);
// Two black 64x64 frames `seconds` apart, as a VP8 WebM (which states no length) or an H.264 MP4
// (which states the same length its packets span).
std::string twoFramesApart(const QString& folder, const QString& name, int seconds);
// A 64x64 VP8 WebM whose key frame says it is 16000x16000.
std::string keyFrameClaimingHugePicture(const QString& folder);
// A one-frame H.264 MP4 whose sample description says 16000x16000.
std::string mp4ClaimingHugePicture(const QString& folder);
// A one-second MP4 whose header gives its length as 4,294,967,295 s.
std::string mp4WithEndlessHeader(const QString& folder);
// The first half of a two-second VP8 WebM.
std::string truncatedWebm(const QString& folder);
// A playlist naming a file of the system, behind the four bytes that open a WebM.
std::string playlistBehindWebmMagic();
// A two-second VP9 and Opus WebM as a browser's recorder writes it: the ordinary case.
std::string ordinaryWebm(const QString& folder);
// A VP8 WebM of about `bytes` of black 4096x4096 frames, 30 a second: one key frame, then one still
// frame of 285 bytes over and over (17 MB is 60,000 of them, 33 minutes). Each costs an encoder about
// a tenth of a second. Made in seconds: two frames are encoded, the rest are copies.
std::string stillFramesOfLargestPicture(const QString& folder, qint64 bytes);
// The same for each of `sizes`, the two frames encoded once.
std::vector<std::string> stillFramesOfLargestPicture(const QString& folder, const std::vector<qint64>& sizes);
// A browser's recording of about `bytes` (at least two seconds): 640x360 VP9 at 2.5 Mbit/s and Opus,
// as Chromium's recorder writes it; two seconds are encoded and repeated.
std::string browserRecordingOf(const QString& folder, qint64 bytes);

// What a stranger sends to hold back every recording sent after it: 40 WebMs of costly frames (as
// stillFramesOfLargestPicture) of 70 to 120 KB, the first two the largest, then 4 just over the quick
// lane's 4 MiB; named "flood-00.webm", "flood-01.webm" and on.
std::vector<HostileMedia> smallCostlyFlood(const QString& folder);

// Every hostile kind above, once.
std::vector<HostileMedia> hostileMedia(const QString& folder);

// The processes a process started and that still run (its children's children too), and their
// resident memory, from /proc: a look at one moment.
struct ProcessTree {
    long ownKilobytes = -1;       // the process's own resident set; -1 once it is gone
    long childrenKilobytes = 0;   // the sum of its descendants'
    std::vector<qint64> children;
    QStringList names;            // of the descendants, as the kernel names them ("ffmpeg", "sleep")
    QList<bool> stopped;          // of each descendant: stopped (SIGSTOP), as a program giving way is
};
[[nodiscard]] ProcessTree processTree(qint64 pid);
// Waits until the resident set of `pid` has stayed put for a second (at most 30 s). After its start
// the backend loads its recogniser and a spare recognition stream in the background, about 130 MB
// over the first seconds, which a measure taken then would count against whatever runs meanwhile.
void waitUntilSettled(qint64 pid);
// True while `pid` runs (a process that has ended but was not yet reaped does not).
[[nodiscard]] bool isAlive(qint64 pid);

}  // namespace corvane::test
