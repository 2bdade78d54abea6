#pragma once
// Singleton<T>: a lazily created process-wide instance of a plain class, used as a base (class Game :
// public Net::Common::Singleton<Game>). The instance is made by T's parameterless constructor on first use, once
// even when several threads ask at the same time, and is never destroyed, so that threads running at exit never
// meet a destroyed object. SingletonMono<T>, the scene-component form, belongs with the engine's scene objects.

namespace Net::Common {

template <class T>
class Singleton {
public:
    static T& Instance() {
        static T* const instance = new T();
        return *instance;
    }

protected:
    Singleton() = default;
    ~Singleton() = default;
    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;
};

}  // namespace Net::Common
