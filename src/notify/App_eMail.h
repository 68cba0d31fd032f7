#pragma once

// The mail sender of the notifications: for now it only holds the account it
// would send with.

#include <memory>
#include <string>

#include "core/QTR_Settings.h"

class TEMailSender {
public:
    TEMailSender() = default;
    TEMailSender(const TEMailSender&) = delete;
    TEMailSender& operator=(const TEMailSender&) = delete;

    // Keeps a copy; none clears the account.
    void SetServerLogin(const TEMailServerLogin* login);
    const TEMailServerLogin* GetServerLogin() const { return FLogin.get(); }

    std::string SenderAddress;

private:
    std::unique_ptr<TEMailServerLogin> FLogin;
};
