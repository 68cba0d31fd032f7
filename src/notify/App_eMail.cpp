#include "notify/App_eMail.h"

void TEMailSender::SetServerLogin(const TEMailServerLogin* login) {
    FLogin = login ? std::make_unique<TEMailServerLogin>(*login) : nullptr;
    if (FLogin) SenderAddress = FLogin->Sender;
}
