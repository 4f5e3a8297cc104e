#pragma once
// The half-duplex send: key the board into transmit (RTS cleared), let it
// settle, write the message raw or framed, wait for the line to drain, let the
// board finish, key it back to receive (RTS asserted).

#include "serial/MyComm.h"

#include <functional>
#include <string>

struct TxRequest {
    std::string hexText;   // the hexadecimal field (Latin-1 bytes)
    std::string plainText; // the text field, used only for the echo
    int m_bHexFocus = 0;   // 1 when the hex field was focused last
    int m_bPacket = 1;     // wrap in a link frame
    int m_bEcho = 0;       // copy the message into the receive log
};

struct TxOperations {
    std::function<void(const std::string& text)> showWarning;
    std::function<void(int on)> txLamp;
    std::function<void(const std::string& hex)> writeBackHex;
    std::function<void(const std::string& text)> echo;
};

// Set once the low-baud warning has been shown in this run.
extern int g_bLowBaudWarned;

void TransmitMessage(CMyComm& comm, const TxRequest& request, const TxOperations& ops);
