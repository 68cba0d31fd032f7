// Files that finish while the definition goes on.
//
// An event that ends a file but leaves the data as they are (the definition
// changed, a source renamed or removed, the time settings) may find lines in
// it that still wait for a late stream: a counter whose samples come some
// seconds after the first one's. Those lines were begun with the definition as
// it stood, and are finished with it: a finishing part, a definition of the
// engine's own with a copy of the log definition, the open file and the
// progress records (items) of the definition, writes the lines whose first
// sample came by the event, each beside its samples as they come within its
// wait, and then closes the file with the event's reason. The definition
// itself goes on at once with its first contribution's next sample, in the
// next file. Both read the same rings; a ring keeps a sample until every item
// is done with it.

#include <algorithm>

#include "core/LogUnit.h"
#include "core/QTR_DebugConf.h"
#include "logging/App_MultiSampler.h"

namespace {

constexpr std::int32_t CEntries = TMultiSamplerSession::CSampleEntries;

bool SameStream(const TSimpleLogDefinition& a, const TSimpleLogDefinition& b) {
    return a.SessionIndex == b.SessionIndex && a.SourceCopy == b.SourceCopy && a.StringClass == b.StringClass;
}

// The times of the first contribution's sample that the definition's next line
// takes, as NextLineDue places it; null when there is none yet.
const TSampleTimes* NextLineSample(TMultiSampler& sampler, TMultiSamplerDefinition& definition) {
    const TSimpleLogDefinition* first = definition.LogDefinition->GetSimple(0);
    TMultiSamplerSession* main = first ? sampler.FindSession(*first) : nullptr;
    TMultiProtocolItem* item = main ? main->FindProtocolItem(definition.Index, first->StringClass) : nullptr;
    TCircularStringBuffer* ring = item ? main->GetStrings(first->StringClass) : nullptr;
    if (!ring) return nullptr;
    const std::int32_t count = ring->GetCount();
    std::int32_t position;
    if (item->UsesTimeStamps && !item->FirstLineDone)
        position = definition.SynchroWaitFrom >= 0 && definition.SynchroPairing ? definition.SynchroWaitFrom
                                                                                : item->TimeIndex;
    else if (item->NextDataIndex == -1)
        position = item->UsesTimeStamps || item->FirstLineDone ? 0 : count - CEntries;
    else
        position = item->GetDataIndex();
    if (position < 0 || position + CEntries > count) return nullptr;
    return main->GetSampleTimes(first->StringClass, position, count);
}

} // namespace

bool TMultiSampler::Finish(TMultiSamplerDefinition& definition, const std::string& reason) {
    if (definition.IsFinishing() || !definition.LogDefinition->Enabled) return false;
    if (!NextLineSample(*this, definition)) return false;
    std::unique_ptr<TMultiSamplerDefinition> part =
        CreateDefinition(FLogId, std::make_unique<TLogDefinition>(*definition.LogDefinition));
    const std::int32_t index = FNextFinishingIndex++;
    part->SetIndex(index);
    part->Origin = definition.Index;
    part->FinishSeq = FArrivals;
    part->FinishReason = reason;
    part->TakeLinesFrom(definition);
    for (const auto& session : FSessionList)
        session->CopyProtocolItems(definition.Index, index);
    Debug(".Finish dIndex=" + std::to_string(definition.Index) + " -> " + std::to_string(index) +
          ": the lines that wait finish " +
          (part->IsOpen() ? part->CurrentFileName : std::string("the next file")) + " (" + reason + ")");
    FFinishing.push_back(std::move(part));
    // The definition goes on with its first contribution's next sample.
    const TSimpleLogDefinition* first = definition.LogDefinition->GetSimple(0);
    TMultiSamplerSession* main = FindSession(*first);
    if (TMultiProtocolItem* item = main->FindProtocolItem(definition.Index, first->StringClass))
        main->PlaceAtNextSample(*item);
    definition.Reason = reason;
    definition.WriteHeaderPending = definition.LogDefinition->AddHeader;
    return true;
}

bool TMultiSampler::LinesLeft(TMultiSamplerDefinition& part) {
    const TSampleTimes* next = NextLineSample(*this, part);
    return next && next->Seq <= part.FinishSeq;
}

bool TMultiSampler::EarlierFileAwaited(TMultiSamplerDefinition& definition) {
    if (definition.IsOpen() || FFinishing.empty()) return false;
    const std::int32_t origin = definition.IsFinishing() ? definition.Origin : definition.Index;
    for (const auto& part : FFinishing) {
        if (part.get() == &definition) break;
        if (part->Origin == origin && !part->IsOpen() && LinesLeft(*part)) return true;
    }
    return false;
}

void TMultiSampler::EndFinishing(TMultiSamplerDefinition& part) {
    const auto at =
        std::find_if(FFinishing.begin(), FFinishing.end(), [&](const auto& p) { return p.get() == &part; });
    if (at == FFinishing.end()) return;
    FlushHeldLines(part);
    Debug(".EndFinishing dIndex=" + std::to_string(part.Index) + " of " + std::to_string(part.Origin));
    if (part.IsOpen()) DoLogClosedText(part.CurrentFileName, part.FinishReason);
    try {
        part.Close(false);
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException(FName + ".EndFinishing", e);
    }
    for (const auto& session : FSessionList)
        session->RemoveProtocolItems(part.Index);
    // Found again: the flush may have made or ended parts.
    std::erase_if(FFinishing, [&](const auto& p) { return p.get() == &part; });
}

void TMultiSampler::EndFinishingOf(TMultiSamplerSession& session) {
    std::vector<TMultiSamplerDefinition*> parts;
    for (const auto& part : FFinishing)
        if (session.HasProtocolItems(part->Index)) parts.push_back(part.get());
    for (TMultiSamplerDefinition* part : parts)
        EndFinishing(*part);
}

void TMultiSampler::EndFinishingFor(std::int32_t origin) {
    std::vector<TMultiSamplerDefinition*> parts;
    for (const auto& part : FFinishing)
        if (part->Origin == origin) parts.push_back(part.get());
    for (TMultiSamplerDefinition* part : parts)
        EndFinishing(*part);
}

bool TMultiSampler::ClaimTelling(TMultiSamplerDefinition& definition, std::int32_t i) {
    const TSimpleLogDefinition* simple = definition.LogDefinition->GetSimple(i);
    if (!simple) return false;
    // The definition and its finishing parts, each of which has the stream.
    const std::int32_t origin = definition.IsFinishing() ? definition.Origin : definition.Index;
    std::vector<TMultiSamplerDefinition*> family;
    if (TMultiSamplerDefinition* own = GetDefinition(origin)) family.push_back(own);
    for (const auto& part : FFinishing)
        if (part->Origin == origin) family.push_back(part.get());
    if (std::find(family.begin(), family.end(), &definition) == family.end()) family.push_back(&definition);
    bool told = false;
    for (TMultiSamplerDefinition* member : family) {
        const TLogDefinition& log = *member->LogDefinition;
        for (std::int32_t j = 0; j < log.SimpleCount(); ++j)
            if ((member != &definition || j != i) && SameStream(*log.GetSimple(j), *simple) &&
                member->Progress(j).Told)
                told = true;
    }
    for (TMultiSamplerDefinition* member : family) {
        const TLogDefinition& log = *member->LogDefinition;
        for (std::int32_t j = 0; j < log.SimpleCount(); ++j)
            if (SameStream(*log.GetSimple(j), *simple)) member->Progress(j).Told = true;
    }
    return !told;
}
