/*
 * Works out which links the page lists for the current search text, and which items stand visible
 * under them. A link passes when its own message matches or, failing that, when a text of an item
 * received through it does; an empty query lets all links through. The item texts are turned into
 * keys on first need and reused for later searches, until receivedChanged drops m_keysValid.
 */
#include "pages/RequestsView.h"

#include "foundation/ShownText.h"
#include "pages/MediaSearch.h"
#include "pages/PageSupport.h"
#include "pages/RequestLinks.h"

namespace corvane {

void RequestsView::setSearch(const QString& search)
{
    if (search == m_search)
        return;
    m_search = search;
    m_header->setSearch(search);
    refresh();
}

void RequestsView::buildSearchKeys() const
{
    if (m_keysValid)
        return;
    m_itemKeys.clear();
    const RequestReceived& items = received();
    for (const QString& slug : items.slugs()) {
        std::vector<SearchKey>& keys = m_itemKeys[slug];
        for (const ReceivedItem& item : items.of(slug)) {
            for (const SearchHit::Candidate& candidate : searchCandidates(item.record())) {
                if (candidate.text)
                    keys.emplace_back(*candidate.text);
            }
        }
    }
    m_keysValid = true;
}

bool RequestsView::matches(const SyncRequestLink& link, const SearchQuery& query) const
{
    // Tried first, since a hit here spares building the keys of the items.
    if (link.message && query.matches(ShownText::line(*link.message)))
        return true;
    buildSearchKeys();
    const SearchMatcher matcher(query);
    for (const SearchKey& key : m_itemKeys.value(link.slug)) {
        if (matcher.matches(key))
            return true;
    }
    return false;
}

QStringList RequestsView::filteredLinks() const
{
    const SearchQuery query{page::trimmedQuery(m_search)};
    QStringList slugs;
    for (const SyncRequestLink& link : m_links.links()) {
        if (query.text.isEmpty() || matches(link, query))
            slugs.append(link.slug);
    }
    return slugs;
}

QStringList RequestsView::visibleItems() const
{
    QStringList ids;
    for (const QString& slug : filteredLinks()) {
        // Items of closed folds are left out, so selectAll does not take them.
        if (m_open.contains(slug))
            ids.append(received().idsOf(slug));
    }
    return ids;
}

const RequestReceived& RequestsView::received() const
{
    return m_links.received();
}

}  // namespace corvane
