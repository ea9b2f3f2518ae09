// The request page's own script: a screenshot (one frame of a shared screen, window or tab, as PNG)
// or a screen recording (with the microphone when the browser allows it), or a file the sender has,
// shown before it is sent and sent with its progress. No framework: the page stays small.
"use strict";

(function () {
  const form = document.getElementById("request");
  if (!form) return;
  const nameField = document.getElementById("sender");
  const fileField = document.getElementById("file");
  const shotButton = document.getElementById("shot");
  const recordButton = document.getElementById("record");
  const stopButton = document.getElementById("stop");
  const preview = document.getElementById("preview");
  const sendButton = document.getElementById("send");
  const discardButton = document.getElementById("discard");
  const progress = document.getElementById("progress");
  const status = document.getElementById("status");
  const wants = form.dataset.kind || "";  // "screenshot", "recording" or either

  let chosen = null;  // {blob, name}
  let previewUrl = null;
  let recorder = null;
  let streams = [];

  // The form is sent from here, with what was chosen: the picker need not hold a file.
  fileField.required = false;
  const canCapture = !!(navigator.mediaDevices && navigator.mediaDevices.getDisplayMedia);
  shotButton.hidden = !canCapture || wants === "recording";
  recordButton.hidden = !canCapture || !window.MediaRecorder || wants === "screenshot";

  function say(text, failed) {
    status.textContent = text;
    status.className = failed ? "failed" : "";
  }

  function stamp() {
    const now = new Date();
    const two = (n) => String(n).padStart(2, "0");
    return now.getFullYear() + "-" + two(now.getMonth() + 1) + "-" + two(now.getDate()) + " at " +
      two(now.getHours()) + "." + two(now.getMinutes()) + "." + two(now.getSeconds());
  }

  function stopStreams() {
    for (const stream of streams) stream.getTracks().forEach((track) => track.stop());
    streams = [];
  }

  function busy(on) {
    for (const control of [shotButton, recordButton, fileField, sendButton, discardButton]) control.disabled = on;
  }

  function show(blob, name) {
    discard();
    chosen = { blob: blob, name: name };
    previewUrl = URL.createObjectURL(blob);
    const element = document.createElement(blob.type.startsWith("image/") ? "img" : "video");
    element.src = previewUrl;
    if (element.tagName === "VIDEO") element.controls = true;
    else element.alt = name;
    preview.replaceChildren(element);
    const label = document.createElement("p");
    label.textContent = name;
    preview.append(label);
    preview.hidden = false;
    sendButton.hidden = false;
    discardButton.hidden = false;
    sendButton.disabled = false;
    discardButton.disabled = false;
    say("");
  }

  function discard() {
    if (previewUrl) URL.revokeObjectURL(previewUrl);
    previewUrl = null;
    chosen = null;
    preview.replaceChildren();
    preview.hidden = true;
    sendButton.hidden = true;
    discardButton.hidden = true;
    progress.hidden = true;
  }

  // One frame of what the person picks to share, drawn on a canvas and kept as PNG.
  async function screenshot() {
    let stream;
    try {
      stream = await navigator.mediaDevices.getDisplayMedia({ video: true, audio: false });
    } catch (error) {
      say("The screen was not shared, so no screenshot was taken.", true);
      return;
    }
    streams.push(stream);
    try {
      const video = document.createElement("video");
      video.muted = true;
      video.srcObject = stream;
      await video.play();
      if (!video.videoWidth) await new Promise((resolve) => video.addEventListener("resize", resolve, { once: true }));
      const canvas = document.createElement("canvas");
      canvas.width = video.videoWidth;
      canvas.height = video.videoHeight;
      canvas.getContext("2d").drawImage(video, 0, 0);
      video.srcObject = null;
      const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
      if (!blob) throw new Error("no picture");
      show(blob, "Screenshot " + stamp() + ".png");
    } catch (error) {
      say("The screenshot could not be taken.", true);
    } finally {
      stopStreams();
    }
  }

  function recordingType() {
    for (const type of ["video/webm;codecs=vp9,opus", "video/webm;codecs=vp8,opus", "video/webm", "video/mp4"]) {
      if (MediaRecorder.isTypeSupported(type)) return type;
    }
    return "";
  }

  async function record() {
    let screen;
    try {
      screen = await navigator.mediaDevices.getDisplayMedia({ video: true, audio: true });
    } catch (error) {
      say("The screen was not shared, so nothing was recorded.", true);
      return;
    }
    streams.push(screen);
    // The microphone when the person allows it; the recording goes on without it otherwise.
    let voice = null;
    try {
      voice = await navigator.mediaDevices.getUserMedia({ audio: true });
      streams.push(voice);
    } catch (error) {
      voice = null;
    }
    const tracks = screen.getVideoTracks();
    const audio = voice ? voice.getAudioTracks() : screen.getAudioTracks();
    if (audio.length) tracks.push(audio[0]);
    const type = recordingType();
    const chunks = [];
    try {
      recorder = new MediaRecorder(new MediaStream(tracks), type ? { mimeType: type } : {});
    } catch (error) {
      stopStreams();
      say("This browser cannot record the screen.", true);
      return;
    }
    recorder.addEventListener("dataavailable", (event) => { if (event.data.size) chunks.push(event.data); });
    recorder.addEventListener("stop", () => {
      stopStreams();
      recorder = null;
      busy(false);
      stopButton.hidden = true;
      const kind = (chunks[0] && chunks[0].type) || type || "video/webm";
      const blob = new Blob(chunks, { type: kind.split(";")[0] });
      if (!blob.size) {
        say("Nothing was recorded.", true);
        return;
      }
      show(blob, "Recording " + stamp() + (kind.startsWith("video/mp4") ? ".mp4" : ".webm"));
    });
    // Ending the share from the browser's own bar ends the recording too.
    tracks[0].addEventListener("ended", () => { if (recorder && recorder.state !== "inactive") recorder.stop(); });
    discard();
    busy(true);
    stopButton.hidden = false;
    stopButton.disabled = false;
    say(voice ? "Recording, with your microphone." : "Recording, without a microphone.");
    recorder.start(1000);
  }

  function send() {
    if (!chosen) return;
    const data = new FormData();
    data.append("name", nameField.value);
    data.append("file", chosen.blob, chosen.name);
    const request = new XMLHttpRequest();
    request.open("POST", window.location.pathname);
    request.setRequestHeader("Accept", "application/json");
    request.responseType = "json";
    progress.hidden = false;
    progress.value = 0;
    busy(true);
    say("Sending…");
    request.upload.addEventListener("progress", (event) => {
      if (event.lengthComputable) progress.value = event.loaded / event.total;
    });
    request.addEventListener("load", () => {
      busy(false);
      const reply = request.response || {};
      if (request.status === 201) {
        discard();
        say(reply.message || "Sent.");
      } else if (request.status === 429) {
        // The link takes no more just now: the file stays chosen, to be sent again after the wait.
        progress.hidden = true;
        const wait = parseInt(request.getResponseHeader("Retry-After") || "", 10);
        say(reply.message || ("Many files came through this link just now. Please send yours again in " +
          (wait > 0 ? wait + " seconds" : "a minute") + "; everything sent before is kept."), true);
      } else {
        progress.hidden = true;
        say(reply.message || "The file was not sent. Try again.", true);
      }
    });
    request.addEventListener("error", () => {
      busy(false);
      progress.hidden = true;
      say("The file was not sent: the connection failed. Try again.", true);
    });
    request.send(data);
  }

  shotButton.addEventListener("click", screenshot);
  recordButton.addEventListener("click", record);
  stopButton.addEventListener("click", () => { if (recorder && recorder.state !== "inactive") recorder.stop(); });
  fileField.addEventListener("change", () => {
    const file = fileField.files && fileField.files[0];
    if (file) show(file, file.name);
    fileField.value = "";
  });
  discardButton.addEventListener("click", () => { discard(); say(""); });
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    send();
  });
  discard();
  form.classList.add("scripted");
})();
