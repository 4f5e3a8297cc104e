// The port that CMyComm holds by default: each Open makes a port of the
// device's kind (PortKindOf) unless the one it holds is of that kind already,
// and forwards everything to it until the next Open.

#include "serial/CommPort.h"

#include "serial/PortKind.h"

#include <cerrno>
#include <utility>

namespace {

// Two members decide where a call goes: m_active holds the port and m_kind says which kind it is.
// OpenStoppable is where both are replaced, so they change together; the other overrides pass
// their arguments and results through unchanged.
class AnyCommPort final : public CommPort {
public:
    // The members are initialised in the order they are declared, which matters here: make reads
    // m_procRoot and m_kind. Starting with the kind of the empty name gives calls made before the
    // first Open a port to answer them.
    explicit AnyCommPort(std::string procRoot)
        : m_procRoot(std::move(procRoot)), m_kind(&PortKindOf({})),
          m_active(m_kind->make(m_procRoot)) {}

    // An empty token can never be asked to stop, so this runs to its own end.
    int Open(const std::string& device) override { return OpenStoppable(device, {}); }
    int OpenStoppable(const std::string& device, std::stop_token stop) override {
        // Tested before the swap below, which would otherwise destroy a port still in use.
        if (m_active->IsOpen()) {
            return EBUSY;
        }
        // Kinds are compared by address, so one kind must always be the same object. m_kind is set
        // after make, so if make throws, both members still describe the old port.
        if (const PortKind& kind = PortKindOf(device); &kind != m_kind) {
            m_active = kind.make(m_procRoot);
            m_kind = &kind;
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
    std::string m_procRoot;
    const PortKind* m_kind;             // the kind of m_active
    std::unique_ptr<CommPort> m_active; // never null
};

} // namespace

std::unique_ptr<CommPort> MakeCommPort(std::string procRoot) {
    return std::make_unique<AnyCommPort>(std::move(procRoot));
}
