#pragma once
// Singleton<T>: a lazily created process-wide instance of a plain class, used as a base (class Game :
// public Net::Common::Singleton<Game>). The instance is made by T's parameterless constructor on first use, once
// even when several threads ask at the same time, and is never destroyed, so that threads running at exit never
// meet a destroyed object.
//
// SingletonMono<T>: a base for scene scripts of which only the first survives (class Audio : public
// Engine::ComponentT<Audio, Net::Common::SingletonMono<Audio>>). Its creation step keeps the first one as the
// instance and destroys the whole scene object of any later one while the first lives; Instance finds the first T
// in the loaded scenes, inactive ones included, once the instance has been destroyed (or marked for it). Main
// thread only. The instance is a weak reference, so a shutdown that destroys every object resets it.

#include "engine/object.h"
#include "engine/scene_object.h"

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

template <class T>
class SingletonMono : public Engine::Script {
public:
    static T* Instance() {
        T* alive = instance_.get();
        if (!alive || alive->IsPendingDestroy()) {
            alive = Engine::FindFirst<T>(true);
            instance_ = alive;
        }
        return alive;
    }
    static T* I() { return Instance(); }

    // The creation step; a derived class that extends it calls this first and stops when the object was marked
    // for destruction.
    void OnCreate() override {
        T* alive = instance_.get();
        if (alive && alive != this && !alive->IsPendingDestroy()) {
            Engine::Destroy(&object());
            return;
        }
        instance_ = static_cast<T*>(this);
    }

protected:
    SingletonMono() = default;
    SingletonMono(const SingletonMono& other) = default;

private:
    static inline Engine::Ref<T> instance_;
};

}  // namespace Net::Common
