// A CGAL 3D triangulation whose vertex and facet walks ask for the stop.
//
// Algorithms written over a triangulation type (CGAL's advancing front is
// one) walk it through the type's own iterators and call back into ours
// only here and there; some of their passes are nothing but such walks.
// Given this type, those walks ask a progress for the stop every
// kStride steps and throw TriangulationWalkStopped once it is asked: the
// caller catches it where the algorithm's object and the triangulation go
// out of scope together, so nothing half-done is used.
#pragma once

#include <cstddef>

#include "kernel/ReProgress.h"

struct TriangulationWalkStopped {};

// What the walks of one triangulation share: the progress they ask (none:
// they never stop) and the steps walked so far.
struct TriangulationWalkStop {
    static constexpr std::size_t kStride = 1024;
    const ReProgress* progress = nullptr;
    std::size_t steps = 0;

    void Step()
    {
        if (++steps % kStride == 0 && progress && progress->Stopped()) throw TriangulationWalkStopped{};
    }
};

// An iterator of the triangulation that counts its steps into the walk's
// shared record and asks for the stop there.
template <typename It>
class StopAskingIterator : public It {
public:
    StopAskingIterator() = default;
    StopAskingIterator(const It& it, TriangulationWalkStop* stop) : It(it), m_pStop(stop) {}
    StopAskingIterator& operator++()
    {
        It::operator++();
        if (m_pStop) m_pStop->Step();
        return *this;
    }
    StopAskingIterator operator++(int)
    {
        StopAskingIterator before(*this);
        ++*this;
        return before;
    }

private:
    TriangulationWalkStop* m_pStop = nullptr;
};

// `Tr` with its walks over all vertices, the finite vertices and the finite
// facets asking for the stop (the walks the advancing front's own passes
// make).  Everything else is Tr's.
template <typename Tr>
class StopAskingTriangulation : public Tr {
public:
    using Tr::Tr;
    using All_vertices_iterator = StopAskingIterator<typename Tr::All_vertices_iterator>;
    using Finite_vertices_iterator = StopAskingIterator<typename Tr::Finite_vertices_iterator>;
    using Finite_facets_iterator = StopAskingIterator<typename Tr::Finite_facets_iterator>;

    // The walks from now on ask `progress` (none: they never stop).
    void AskStopOf(const ReProgress* progress) { m_stop.progress = progress; }
    // Steps walked through these iterators so far.
    std::size_t WalkSteps() const { return m_stop.steps; }

    All_vertices_iterator all_vertices_begin() const { return {Tr::all_vertices_begin(), &m_stop}; }
    All_vertices_iterator all_vertices_end() const { return {Tr::all_vertices_end(), &m_stop}; }
    Finite_vertices_iterator finite_vertices_begin() const { return {Tr::finite_vertices_begin(), &m_stop}; }
    Finite_vertices_iterator finite_vertices_end() const { return {Tr::finite_vertices_end(), &m_stop}; }
    Finite_facets_iterator finite_facets_begin() const { return {Tr::finite_facets_begin(), &m_stop}; }
    Finite_facets_iterator finite_facets_end() const { return {Tr::finite_facets_end(), &m_stop}; }

private:
    mutable TriangulationWalkStop m_stop;
};
