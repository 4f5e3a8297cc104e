// The port that CMyComm holds by default: each Open picks the local or the
// remote implementation by the device's name and forwards everything to it
// until the next Open.

#include "serial/CommPort.h"

#include "serial/RemoteAddress.h"
#include "serial/RemoteCommPort.h"
#include <cerrno>

#include <utility>

namespace {

class AnyCommPort final : public CommPort {
public:
    explicit AnyCommPort(std::string procRoot)
        : m_local(MakePosixCommPort(std::move(procRoot))), m_active(m_local.get()) {}

    int Open(const std::string& device) override { return OpenStoppable(device, {}); }
    int OpenStoppable(const std::string& device, std::stop_token stop) override {
        if (m_active->IsOpen()) {
            return EBUSY;
        }
        if (IsRemoteDevice(device)) {
            if (!m_remote) {
                m_remote = MakeRemoteCommPort();
            }
            m_active = m_remote.get();
        } else {
            m_active = m_local.get();
        }
        return m_active->OpenStoppable(device, std::move(stop));
    }
    void Close() override { m_active->Close(); }
    bool IsOpen() const override { return m_active->IsOpen(); }
    bool Configure(const LineSettings& line) override { return m_active->Configure(line); }
    bool SetRts(bool asserted) override { return m_active->SetRts(asserted); }
    std::size_t Read(std::uint8_t* buffer, std::size_t max) override {
        return m_active->Read(buffer, max);
    }
    std::size_t Available() override { return m_active->Available(); }
    std::size_t Write(const std::uint8_t* data, std::size_t count) override {
        return m_active->Write(data, count);
    }
    void PurgeInput() override { m_active->PurgeInput(); }
    void PurgeOutput() override { m_active->PurgeOutput(); }
    void SetMask(std::uint32_t mask) override { m_active->SetMask(mask); }
    std::uint32_t WaitEvent() override { return m_active->WaitEvent(); }
    bool IsLost() const override { return m_active->IsLost(); }
    bool ControlLinesUnconfirmed() const override { return m_active->ControlLinesUnconfirmed(); }
    std::uint64_t DeviceNumber() const override { return m_active->DeviceNumber(); }
    int ReadableFd() const override { return m_active->ReadableFd(); }

private:
    std::unique_ptr<CommPort> m_local;
    std::unique_ptr<CommPort> m_remote; // made when first wanted
    CommPort* m_active;                 // one of the two
};

} // namespace

std::unique_ptr<CommPort> MakeCommPort(std::string procRoot) {
    return std::make_unique<AnyCommPort>(std::move(procRoot));
}
