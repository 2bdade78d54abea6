#pragma once
// NetCmd: the one-byte commands that name every record on the wire. Applications derive their own code tables
// from it (the engine components' Command adds codes from 100 up). Value 16 is not assigned.

#include <array>
#include <cstdint>
#include <string_view>

namespace Net::Share {

struct NetCmd {
    NetCmd() = default;

    // Call addressed to the connection's own player object on the server; the client runs such calls locally.
    static constexpr uint8_t EntityRpc = 0;
    // Remote procedure call: the command of Send, SendRT and Call when they name none; as an operation code, a
    // call carried inside an operation.
    static constexpr uint8_t CallRpc = 1;
    // RPC attribute: the server runs the method at once with the calling player as first argument.
    static constexpr uint8_t SafeCall = 2;
    // The server sends the record back to its sender only.
    static constexpr uint8_t Local = 3;
    // The server relays the record to every player of the sender's scene.
    static constexpr uint8_t Scene = 4;
    // As Scene, on the reliable path.
    static constexpr uint8_t SceneRT = 5;
    // The server relays the record to every logged-in player.
    static constexpr uint8_t Notice = 6;
    // As Notice, on the reliable path.
    static constexpr uint8_t NoticeRT = 7;
    // Heartbeat probe; the receiver answers RevdHeartbeat.
    static constexpr uint8_t SendHeartbeat = 8;
    // Heartbeat answer; resets the receiver's missed-heartbeat counter.
    static constexpr uint8_t RevdHeartbeat = 9;
    // RPC attribute: the client runs the method on its network thread instead of the main thread.
    static constexpr uint8_t ThreadRpc = 10;
    // No built-in handling; delivered like an application record.
    static constexpr uint8_t QuitGame = 11;
    // Application record without built-in handling; the engine components log in with one holding a zero byte.
    static constexpr uint8_t OtherCmd = 12;
    // RPC attribute: the server runs the method on the thread pool with the calling player as first argument.
    static constexpr uint8_t SafeCallAsync = 13;
    // Property-synchronisation payload for the endpoint's property-sync handler.
    static constexpr uint8_t SyncPropertyData = 14;
    // One datagram of the reliable-datagram kernel.
    static constexpr uint8_t ReliableTransport = 15;
    // A call carrying a host text and a port, for the client's switch-port handler.
    static constexpr uint8_t SwitchPort = 17;
    // Identity handshake.
    static constexpr uint8_t Identify = 18;
    // One OperationList.
    static constexpr uint8_t OperationSync = 19;
    // LAN discovery probe; the server answers with its IPv4 address text.
    static constexpr uint8_t Broadcast = 20;
    // Connection confirmation; the server answers with the same command.
    static constexpr uint8_t Connect = 21;
    // The sender closes the connection; the server removes the player.
    static constexpr uint8_t Disconnect = 22;
    // As Local, on the reliable path.
    static constexpr uint8_t LocalRT = 23;
    // Echoed back as PingCallback with the same payload.
    static constexpr uint8_t Ping = 24;
    // Ping answer holding the pinging side's 4-byte tick count.
    static constexpr uint8_t PingCallback = 25;
    // Operation code: asks the owner of a network object to resend its synchronised variables.
    static constexpr uint8_t SyncVarGet = 26;
    // Operation code: synchronised variables of a network object.
    static constexpr uint8_t SyncVarNetObj = 27;
    // Asks the server for another player's address.
    static constexpr uint8_t P2P = 28;
    // Changed synchronised variables between client and server (id and value pairs).
    static constexpr uint8_t SyncVarP2P = 29;
    // One chunk of a big-data or file transfer.
    static constexpr uint8_t UploadData = 30;
    // The receiving side's request for the next chunk of a transfer.
    static constexpr uint8_t Download = 31;
    // RPC attribute: the server runs the method on the shared timer thread.
    static constexpr uint8_t SingleCall = 32;
    // No built-in handling on either end.
    static constexpr uint8_t Response = 33;
    // No built-in handling on either end.
    static constexpr uint8_t GatewayRelay = 34;
    // Login-queue notice: queue length and the player's place.
    static constexpr uint8_t QueueUp = 35;
    // The player has left the login queue.
    static constexpr uint8_t QueueCancellation = 36;
    // The server takes no more players.
    static constexpr uint8_t ServerFull = 37;

    struct Entry {
        std::string_view name;
        uint8_t value;
    };
    // The constants in declaration order.
    static constexpr std::array<Entry, 37> Table = {{
        {"EntityRpc", EntityRpc},
        {"CallRpc", CallRpc},
        {"SafeCall", SafeCall},
        {"Local", Local},
        {"Scene", Scene},
        {"SceneRT", SceneRT},
        {"Notice", Notice},
        {"NoticeRT", NoticeRT},
        {"SendHeartbeat", SendHeartbeat},
        {"RevdHeartbeat", RevdHeartbeat},
        {"ThreadRpc", ThreadRpc},
        {"QuitGame", QuitGame},
        {"OtherCmd", OtherCmd},
        {"SafeCallAsync", SafeCallAsync},
        {"SyncPropertyData", SyncPropertyData},
        {"ReliableTransport", ReliableTransport},
        {"SwitchPort", SwitchPort},
        {"Identify", Identify},
        {"OperationSync", OperationSync},
        {"Broadcast", Broadcast},
        {"Connect", Connect},
        {"Disconnect", Disconnect},
        {"LocalRT", LocalRT},
        {"Ping", Ping},
        {"PingCallback", PingCallback},
        {"SyncVarGet", SyncVarGet},
        {"SyncVarNetObj", SyncVarNetObj},
        {"P2P", P2P},
        {"SyncVarP2P", SyncVarP2P},
        {"UploadData", UploadData},
        {"Download", Download},
        {"SingleCall", SingleCall},
        {"Response", Response},
        {"GatewayRelay", GatewayRelay},
        {"QueueUp", QueueUp},
        {"QueueCancellation", QueueCancellation},
        {"ServerFull", ServerFull},
    }};

    // The name of the first constant (declaration order) whose value is cmd; empty when none is.
    static constexpr std::string_view NameOf(uint8_t cmd) {
        for (const Entry& e : Table) {
            if (e.value == cmd) return e.name;
        }
        return {};
    }
};

}  // namespace Net::Share
