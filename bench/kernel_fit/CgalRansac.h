// CGAL's Efficient RANSAC as the fitting benches run it: points with their
// normals and their index in the caller's input (the detector reorders its
// input), every primitive kind CGAL detects, one set of tolerances.
#pragma once

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Shape_detection/Efficient_RANSAC.h>

#include <cstddef>
#include <tuple>
#include <vector>

namespace cgal_ransac {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
// Point, normal and the point's index in the caller's input.
using Pwn = std::tuple<Kernel::Point_3, Kernel::Vector_3, std::size_t>;
using PwnVector = std::vector<Pwn>;
using Traits = CGAL::Shape_detection::Efficient_RANSAC_traits<Kernel, PwnVector, CGAL::Nth_of_tuple_property_map<0, Pwn>,
                                                              CGAL::Nth_of_tuple_property_map<1, Pwn>>;
using Ransac = CGAL::Shape_detection::Efficient_RANSAC<Traits>;

struct Settings {
    double epsilon = 0.2;         // distance of a point to its shape
    double cosNormal = 0.9;       // normal agreement
    std::size_t minPoints = 200;  // smallest shape
    double clusterEpsilon = 1.0;  // gaps between points of one shape
    double probability = 0.05;    // of missing the largest shape
};

// Detects planes, spheres, cylinders, cones and tori in `pwn`, which the
// detector reorders; the shapes are in `ransac` afterwards.
inline void Detect(Ransac& ransac, PwnVector& pwn, const Settings& s)
{
    ransac.set_input(pwn);
    ransac.add_shape_factory<CGAL::Shape_detection::Plane<Traits>>();
    ransac.add_shape_factory<CGAL::Shape_detection::Sphere<Traits>>();
    ransac.add_shape_factory<CGAL::Shape_detection::Cylinder<Traits>>();
    ransac.add_shape_factory<CGAL::Shape_detection::Cone<Traits>>();
    ransac.add_shape_factory<CGAL::Shape_detection::Torus<Traits>>();
    Ransac::Parameters p;
    p.probability = s.probability;
    p.min_points = s.minPoints;
    p.epsilon = s.epsilon;
    p.cluster_epsilon = s.clusterEpsilon;
    p.normal_threshold = s.cosNormal;
    ransac.detect(p);
}

}  // namespace cgal_ransac
