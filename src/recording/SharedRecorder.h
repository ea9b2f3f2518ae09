#pragma once

#include <QObject>

#include <memory>

namespace corvane {

// A recorder shared by the controller and the operations in flight on it. The last one to let go may
// be a continuation of the recorder's own coroutine: a QObject recorder goes once the event loop is
// back, any other at once.
template <typename T>
[[nodiscard]] std::shared_ptr<T> sharedRecorder(std::unique_ptr<T> recorder)
{
    return std::shared_ptr<T>(recorder.release(), [](T* made) {
        if (auto* object = dynamic_cast<QObject*>(made))
            object->deleteLater();
        else
            delete made;
    });
}

}  // namespace corvane
