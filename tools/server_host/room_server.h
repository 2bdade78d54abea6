#pragma once
// The sample host's server: a server of either transport (RoomServer over TcpServer, UdpRoomServer over UdpServer)
// whose players are put into rooms (scenes) of RoomSize players, so the operations of a player are relayed to every
// player of its room (the sender included). A newcomer takes the first
// room with a free place, in the order the rooms were made; a room that has none makes the next one ("Room1",
// "Room2", ...). Leaving frees the place; rooms stay once made.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/tcp_server.h"
#include "server/udp_server.h"

namespace Tools {

template <class Transport>
class RoomServerOver : public Transport {
    using Base = Transport;

public:
    explicit RoomServerOver(std::int32_t roomSize) : roomSize_(roomSize < 1 ? 1 : roomSize) {
        this->OnRemoveClientHandle.Add([this](const Net::Server::PlayerRef& player) { Leave(player); });
    }

    std::int32_t RoomSize() const { return roomSize_; }
    // Rooms made so far, and the players placed in each (in the order the rooms were made).
    std::vector<std::int32_t> RoomOccupancy() const {
        std::lock_guard lock(mutex_);
        std::vector<std::int32_t> out;
        for (const auto& room : rooms_)
            out.push_back(room.players);
        return out;
    }
    // The room of a placed player (its 1-based number), 0 when it has none.
    std::int32_t RoomOf(const Net::Server::PlayerRef& player) const {
        std::lock_guard lock(mutex_);
        const auto it = placed_.find(player.get());
        return it == placed_.end() ? 0 : it->second + 1;
    }

protected:
    void OnAddPlayerToScene(const Net::Server::PlayerRef& client) override {
        Net::Ref<Net::Server::DefaultScene> scene;
        {
            std::lock_guard lock(mutex_);
            if (placed_.count(client.get()) != 0) return;
            std::size_t index = 0;
            while (index < rooms_.size() && rooms_[index].players >= roomSize_)
                ++index;
            if (index == rooms_.size()) {
                Room room;
                room.scene = this->CreateScene("Room" + std::to_string(index + 1));
                if (!room.scene) {
                    // The name is taken by a scene the application made: the player stays in the main scene.
                    Base::OnAddPlayerToScene(client);
                    return;
                }
                rooms_.push_back(std::move(room));
            }
            rooms_[index].players += 1;
            placed_[client.get()] = std::int32_t(index);
            scene = rooms_[index].scene;
        }
        this->SwitchScene(this->AsPlayer(client), scene);
    }

private:
    void Leave(const Net::Server::PlayerRef& player) {
        std::lock_guard lock(mutex_);
        const auto it = placed_.find(player.get());
        if (it == placed_.end()) return;
        rooms_[std::size_t(it->second)].players -= 1;
        placed_.erase(it);
    }

    struct Room {
        Net::Ref<Net::Server::DefaultScene> scene;
        std::int32_t players = 0;
    };
    const std::int32_t roomSize_;
    mutable std::mutex mutex_;
    std::vector<Room> rooms_;
    std::unordered_map<const Net::Server::NetPlayer*, std::int32_t> placed_;
};

using RoomServer = RoomServerOver<Net::Server::TcpServer<>>;
using UdpRoomServer = RoomServerOver<Net::Server::UdpServer<>>;

}  // namespace Tools
