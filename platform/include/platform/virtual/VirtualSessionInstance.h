#pragma once
// The in-memory claim of a session: a test chooses the role a start gets and plays the later starts'
// requests itself.
#include "platform/SessionInstance.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Platform::Virtual {

class CSessionInstance : public ISessionInstance {
public:
    InstanceRole Claim() override;
    bool AskFirstToRaise() override;
    void OnRaise(std::function<void()> raise, std::function<void(const std::string&)> refused) override;
    void StopHearing() override;
    std::string LastFailure() const override { return failure; }

    // A later start's request as the system hands it on, or one the system refused for reason.
    void Request();
    void Refuse(const std::string& reason);

    // What Claim answers, whether AskFirstToRaise reaches the first start, and the failure both give.
    InstanceRole role = InstanceRole::First;
    bool firstAnswers = true;
    std::string failure;

    std::size_t claims = 0;
    std::size_t asks = 0;
    bool hearing = false;
    // Requests that came while nobody heard (before OnRaise, or after StopHearing).
    std::size_t unheard = 0;

private:
    std::function<void()> m_raise;
    std::function<void(const std::string&)> m_refused;
};

} // namespace Platform::Virtual
