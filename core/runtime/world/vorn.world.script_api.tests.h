#pragma once

// The script API as scripts are written against it: each class with the module that declares it
// (the nav module's class may have any name: "") and its foreign signatures, space-separated;
// the world binder's classes, then the service classes of the render, draw, blocks, assets and
// audio modules, the render resources, font, UI controls and 2D shapes, and the io, input, wire,
// net, process, stream and mesh content modules. The world binding suite checks the engine's
// module files and the binders against it.

namespace vorn::world::script_api {

struct ApiClass {
  const char* module;
  const char* class_name;
  const char* signatures;
};

inline constexpr ApiClass kWorldApi[] = {
    {"vorn: world/world", "World",
     "create_(_) destroy_(_) exists(_) valid(_) clear(_) duplicate(_) get(_) get_default() "
     "set_default(_) get_id(_) set_id(_,_) list() list(_) list_ids(_) get_delta(_) "
     "set_rate(_,_) get_rate(_) time(_) set_time(_,_) set_color_space(_,_) get_color_space(_) "
     "tag_add(_,_) tag_remove(_,_) tag_has(_,_) tick_(_,_) tick(_,_,_,_) internal_tick(_,_,_) "
     "schedule(_,_,_,_) unschedule(_,_) get_modifier_block(_,_) get_modifier_shared_block(_,_) "
     "get_phases(_) get_phase_modifiers(_,_,_) get_sorted_modifiers(_) get_scene_roots(_) "
     "on_register_system(_,_) off_register_system(_,_) entity_on_event(_,_) "
     "entity_off_event(_,_) on_event(_,_) off_event(_,_) render_(_,_,_,_,_,_) "
     "render_world_(_,_,_,_,_,_,_) render_world_now_(_,_,_,_,_,_,_,_) render_ui_(_) "
     "render_set_state(_,_,_,_) render_clear_state(_,_,_) render_get_state(_,_,_) "
     "render_get_state(_,_) render_set_visible(_,_,_) render_get_visible(_,_) "
     "render_get_visible(_) render_set(_) render_set_add(_,_,_) render_set_remove(_,_,_) "
     "render_get_entity(_,_) render_get_entity_set(_) render_fill_set_from(_,_,_,_) "},
    {"vorn: system/camera.modifier", "Camera",
     "create(_) destroy(_) has(_) get_default(_) set_default(_,_) get_default_for(_,_) "
     "set_default_for(_,_,_) get_render_view(_) set3D(_,_,_,_,_) set2D(_,_,_,_,_,_,_) "
     "set_zoom2D(_,_) get_zoom2D(_) set_fov_vertical(_,_) get_fov_vertical(_) get_projection(_) "
     "get_near(_) get_far(_) get_aspect(_) set_cube_facing(_,_) look_at(_,_,_,_) "
     "get_view_matrix(_,_) get_projection_matrix(_,_) get_view_projection_matrix(_,_) "
     "set_view_matrix(_,_) set_projection_matrix(_,_) get_frustum_handle(_) get_frustum(_) "
     "get_frustum(_,_,_) screen_point_to_world(_,_,_) world_point_to_screen(_,_,_,_) "
     "world_point_to_view(_,_,_,_,_) view_point_to_world(_,_,_,_) world_point_to_clip(_,_,_,_) "
     "clip_point_to_world(_,_,_,_) cull(_,_) get_cull_stats(_,_) record_view_metrics(_,_) "
     "fit_cascades_(_,_,_) apply_cascade_(_,_,_,_) fit_cascade_depth_(_,_,_,_,_) "
     "enable_debug(_,_) debug_activate(_,_) debug_active(_) get_debug_camera(_) "
     "debug_set_options(_,_,_,_,_) froxelize(_,_,_,_,_) froxelize_block(_,_,_) "},
    {"vorn: system/parallax2D.modifier", "Parallax2D",
     "get_camera(_) get_factor(_) get_zoom_factor(_) rebase(_) "},
    {"vorn: system/vfx/vfx.modifier", "Vfx",
     "destroy(_) has(_) play_(_,_) stop_(_,_) pause_(_,_) resume_(_,_) restart_(_,_) "
     "clear_(_,_) reseed_(_,_) burst_(_,_,_) seek(_,_) is_playing(_) is_paused(_) get_time(_) "
     "get_duration(_) get_runs(_) get_particle_count_(_,_) "},
    {"vorn: system/values.modifier", "Values",
     "create(_) destroy(_) has(_) has_key(_,_) remove_key(_,_) set_bool(_,_,_) "
     "set_number(_,_,_) set_string(_,_,_,_) set_float2(_,_,_,_) set_float3(_,_,_,_,_) "
     "set_float4(_,_,_,_,_,_) get_type(_,_) get_bool(_,_,_) get_number(_,_,_) get_string(_,_,_) "
     "get_float2(_,_,_) get_float3(_,_,_) get_float4(_,_,_) get_keys(_) "},
    {"vorn: system/volume.modifier", "Volume",
     "distance_to_(_,_,_,_) weight_at_(_,_,_,_) weight_tagged_(_,_,_,_,_,_) forget_tags(_) "
     "get_bvh(_) get_volumes_in_aabb(_,_,_,_) get_volumes_in_sphere(_,_,_,_) "
     "get_volumes_in_frustum(_,_,_) get_volumes_at_point(_,_,_) get_nearest_volumes(_,_,_,_,_) "
     "count_volumes_in_sphere(_,_,_,_) any_volumes_in_sphere(_,_,_,_) query_region_(_,_,_) "},
    {"vorn: system/render/light.modifier", "Light",
     "get_shadow_casters(_) get_lights_in_aabb(_,_,_,_) get_lights_in_aabb(_,_,_,_,_) "
     "get_lights_in_sphere(_,_,_,_,_) get_lights_in_frustum(_,_,_,_) "
     "get_lights_at_point(_,_,_,_) get_nearest_lights(_,_,_,_,_,_) "
     "count_lights_in_sphere(_,_,_,_,_) any_lights_in_sphere(_,_,_,_,_) "
     "get_directional_lights(_) get_bvh(_) query_region_(_,_,_) get_affected_(_,_,_) "
     "set_type(_,_) units_to_canonical(_,_,_) units_from_canonical(_,_,_) "},
    {"vorn: system/skeleton.modifier", "Skeleton",
     "has(_) get_pose(_) set_pose(_,_) get_skeleton(_) set_constraints(_,_) "},
    {"vorn: system/physics/body3D.modifier", "Body3D",
     "get_aabb(_) add_torque(_,_) add_force(_,_) add_force(_,_,_) add_force_and_torque(_,_,_) "
     "add_impulse(_,_) add_impulse(_,_,_) add_angular_impulse(_,_) set_linear_velocity(_,_) "
     "set_angular_velocity(_,_) get_linear_velocity(_) get_angular_velocity(_) stop(_) "
     "set_collision_channel(_,_) set_collision_response(_,_,_) get_collision_response(_,_) "
     "listen_(_,_) unlisten(_,_) "},
    {"vorn: system/physics/character3D.modifier", "Character3D",
     "cancel_velocity_towards_steep_slopes(_,_) is_supported(_) is_slope_too_steep(_,_) "
     "refresh_contacts(_) update_ground_velocity(_) start_tracking_contact_changes(_) "
     "finish_tracking_contact_changes(_) set_shape(_,_,_) set_inner_body_shape(_,_) "
     "set_material(_,_) check_collision(_,_,_,_,_) update(_,_,_) extended_update(_,_,_,_) "
     "can_walk_stairs(_,_) walk_stairs(_,_,_,_,_,_) stick_to_floor(_,_) listen_(_,_) "
     "unlisten(_,_) "},
    {"vorn: system/physics/physics3D.modifier", "Physics3D",
     "cast_ray_closest_(_,_,_,_) cast_ray_closest_(_,_,_,_,_) cast_ray_(_,_,_,_) "
     "cast_ray_(_,_,_,_,_) query_box_(_,_,_) query_box_(_,_,_,_) query_sphere_(_,_,_) "
     "query_sphere_(_,_,_,_) set_debug_draw(_,_) listen_(_,_) unlisten(_,_) "},
    {"vorn: system/physics/body2D.modifier", "Body2D",
     "get_aabb(_) add_torque(_,_) add_force(_,_) add_force(_,_,_) add_force_and_torque(_,_,_) "
     "add_impulse(_,_) add_impulse(_,_,_) add_angular_impulse(_,_) set_collision_channel(_,_) "
     "set_collision_response(_,_,_) get_collision_response(_,_) listen_(_,_) unlisten(_,_) "},
    {"vorn: system/physics/joint3D.modifier", "Joint3D",
     "break_joint(_) rebuild(_) listen_(_,_) unlisten(_,_) "},
    {"vorn: system/physics/vehicle3D.modifier", "Vehicle3D",
     "rebuild(_) reset(_) listen_(_,_) unlisten(_,_) "},
    {"vorn: system/physics/wheel3D.modifier", "Wheel3D",
     "set_rotation_angle(_,_) set_angular_velocity(_,_) set_steer_angle(_,_) "},
    {"vorn: system/physics/joint2D.modifier", "Joint2D",
     "break_joint(_) rebuild(_) listen_(_,_) unlisten(_,_) "},
    {"vorn: system/physics/physics2D.modifier", "Physics2D",
     "cast_ray_closest_(_,_,_,_) cast_ray_closest_(_,_,_,_,_) cast_ray_(_,_,_,_) "
     "cast_ray_(_,_,_,_,_) query_box_(_,_,_) query_box_(_,_,_,_) query_circle_(_,_,_) "
     "query_circle_(_,_,_,_) set_debug_draw(_,_) listen_(_,_) unlisten(_,_) "},
    {"vorn: system/nav/nav.modifier", "",
     "raycast(_,_,_,_) nearest_point(_,_,_) get_path(_,_,_,_) "},
    {"vorn: system/transform.modifier", "Transform",
     "create(_) destroy(_) has(_) sync(_) sync_world(_) sync_block(_,_) link(_,_,_) unlink(_,_) "
     "get_link(_) get_linked(_) set_pos(_,_,_,_) set_pos(_,_,_) set_pos(_,_) "
     "set_pos_world(_,_,_,_) set_pos_world(_,_,_) set_pos_world(_,_) set_pos_x(_,_) "
     "set_pos_y(_,_) set_pos_z(_,_) set_depth2D(_,_) set_pos_x_world(_,_) set_pos_y_world(_,_) "
     "set_pos_z_world(_,_) set_depth2D_world(_,_) set_snap(_,_,_,_) translate(_,_,_,_) "
     "translate(_,_,_) translate(_,_) set_scale(_,_,_,_) set_scale(_,_,_) set_scale(_,_) "
     "get_pos(_) get_pos_x(_) get_pos_y(_) get_pos_z(_) get_pos_world(_) get_pos_world(_,_) "
     "get_pos_x_world(_) get_pos_y_world(_) get_pos_z_world(_) get_depth2D_world(_) "
     "get_pos_world_unsnapped(_) get_scale(_) get_scale_x(_) get_scale_y(_) get_scale_z(_) "
     "get_scale_world(_) get_scale_x_world(_) get_scale_y_world(_) get_scale_z_world(_) "
     "listen_all(_,_) unlisten_all(_,_) listen(_,_) unlisten(_,_) set_euler(_,_,_,_) "
     "set_euler(_,_) set_euler_world(_,_,_,_) set_euler_world(_,_) set_euler_x(_,_) "
     "set_euler_y(_,_) set_euler_z(_,_) set_euler_x_world(_,_) set_euler_y_world(_,_) "
     "set_euler_z_world(_,_) rotate_euler(_,_,_,_) rotate_euler(_,_) "
     "rotate_euler_world(_,_,_,_) rotate_euler_world(_,_) set_angle_axis(_,_,_,_,_) "
     "set_angle_axis_world(_,_,_,_,_) rotate_angle_axis(_,_,_,_,_) "
     "rotate_angle_axis_world(_,_,_,_,_) rotate_around(_,_,_,_,_,_,_,_) "
     "rotate_around_world(_,_,_,_,_,_,_,_) set_rotation(_,_,_,_,_) "
     "set_rotation_world(_,_,_,_,_) set_angle2D(_,_) set_angle2D_world(_,_) rotate2D(_,_) "
     "look_at(_,_,_) look_at(_,_,_,_) look_at_and_move(_,_,_,_) look_at_and_move(_,_,_,_,_) "
     "align_up(_,_) rotate_angle_axis_slerp(_,_,_) rotate_angle_axis_slerp_world(_,_,_) "
     "set_rotation_slerp_angle_axis(_,_,_,_,_) set_rotation_slerp_angle_axis_world(_,_,_,_,_) "
     "set_rotation_slerp(_,_,_,_) set_rotation_slerp_world(_,_,_,_) get_rotation(_) "
     "get_rotation_world(_) get_euler(_) get_euler_world(_) get_euler_x(_) get_euler_y(_) "
     "get_euler_z(_) get_euler_x_world(_) get_euler_y_world(_) get_euler_z_world(_) "
     "get_angle2D(_) get_angle2D_world(_) get_world_matrix(_,_) get_rotation_matrix(_,_) "
     "get_right(_) get_up(_) get_forward(_) get_forward(_,_) world_vector_to_local(_,_,_,_) "
     "local_vector_to_world(_,_,_,_) world_dir_to_local(_,_,_,_) local_dir_to_world(_,_,_,_) "
     "world_point_to_local(_,_,_,_,_) local_point_to_world(_,_,_,_,_) transform_by(_,_) "
     "scale_by(_,_,_) rotate_euler_by(_,_,_) "},
    {"vorn: system/tiles.modifier", "Tiles",
     "create(_,_,_) create(_,_) destroy(_) has(_) commit(_) clear(_) define_source(_,_,_) "
     "undefine_source(_,_) define_visual(_,_,_,_) undefine_visual(_,_,_) has_source(_,_) "
     "has_visual(_,_) set_grid_size(_,_,_) get_grid_size(_) set_asset(_,_) set_asset_id(_,_) "
     "get_asset_id(_) "},
    {"vorn: system/tiles.modifier", "Tile",
     "create(_,_,_,_,_) destroy(_,_) destroy_at(_,_,_,_) get_at(_,_,_,_) exists_at(_,_,_,_) "
     "get_all_at(_,_,_,_) get_all(_,_) get_all_at_depth(_,_,_) get_all_with_tag(_,_,_) "
     "get_all_with_visual(_,_,_) add_tag(_,_,_) remove_tag(_,_,_) has_tag(_,_,_) get_tags(_,_) "
     "clear_tags(_,_) set(_,_,_,_) get(_,_,_,_) set_coord(_,_,_,_) get_coord_x(_,_) "
     "get_coord_y(_,_) set_depth(_,_,_) get_depth(_,_) set_offset(_,_,_,_) get_offset_x(_,_) "
     "get_offset_y(_,_) set_offset_x(_,_,_) set_offset_y(_,_,_) set_size(_,_,_,_) "
     "get_size_x(_,_) get_size_y(_,_) set_size_x(_,_,_) set_size_y(_,_,_) reset_size(_,_) "
     "set_flip(_,_,_,_) get_flip_x(_,_) get_flip_y(_,_) set_flip_x(_,_,_) set_flip_y(_,_,_) "
     "set_visual(_,_,_) get_visual(_,_) set_angle(_,_,_) get_angle(_,_) set_color(_,_,_) "
     "get_color(_,_) "},
    {"vorn: system/text.modifier", "Text",
     "create(_,_,_,_,_) destroy(_) has(_) set_text_buffer(_,_) set_loc(_,_,_) "
     "set_loc_with_args(_,_,_,_) get_text(_) commit(_) set_size(_,_) get_size(_) set_font(_,_) "
     "get_font(_) set_color(_,_) get_color(_) set_style(_,_) get_style(_) set_own_material(_,_) "
     "set_max_visible(_,_) get_max_visible(_) set_max_visible_rate(_,_) get_max_visible_rate(_) "
     "set_outline(_,_,_,_,_) set_shadow(_,_,_,_,_) attr_clear(_) set_attr(_,_,_,_,_,_) "
     "set_align(_,_,_) set_align(_,_) get_align(_) set_align_vertical(_,_) "
     "get_align_vertical(_) set_bounds(_,_,_,_,_) get_bounds(_) get_extents(_,_,_) "
     "contains(_,_,_) get_render_text(_) get_geometry(_) "},
    {"vorn: system/tags.modifier", "Tags",
     "create(_) destroy(_) add(_,_) remove(_,_) list(_) list(_,_) has(_) has_tag(_,_) "},
    {"vorn: system/sprite.modifier", "Sprite",
     "create(_) create(_,_,_,_) create(_,_) create_with(_,_,_,_) create_with(_,_) create(_,_,_) "
     "destroy(_) has(_) set_image(_,_) get_image(_) set_material(_,_) get_material(_) "
     "set_origin(_,_,_) get_origin(_) set_flip_h(_,_) get_flip_h(_) set_flip_v(_,_) "
     "get_flip_v(_) set_billboard(_,_,_) get_billboard(_) set_size(_,_,_) get_size(_) "
     "set_width(_,_) get_width(_) set_height(_,_) get_height(_) set_alpha(_,_) get_alpha(_) "
     "set_color(_,_) set_color(_,_,_,_,_) get_color(_) set_uv(_,_,_,_,_) get_uv(_) "
     "set_skew(_,_,_) get_skew(_) get_geometry(_) set_geometry(_,_) contains(_,_,_) "},
    {"vorn: system/anim.modifier", "AnimInterval",
     "create(_,_,_) time(_,_) set_time(_,_,_) set_now(_,_,_) set_play_count(_,_,_) "
     "set_clock(_,_,_) set_rate(_,_,_) set_duration(_,_,_) set_start(_,_,_) set_end(_,_,_) "
     "get_now(_,_) get_play_count(_,_) get_clock(_,_) get_rate(_,_) get_duration(_,_) "
     "get_start(_,_) get_end(_,_) "},
    {"vorn: system/anim.modifier", "Anim",
     "create(_) destroy(_) has(_) valid(_,_) get_source_id(_,_) get_state(_,_) "
     "get_active_anims(_) play(_,_,_) blend(_,_,_,_) play_only(_,_,_) play_block(_,_,_,_,_) "
     "play_on(_,_,_) stop(_,_,_) stop_all(_,_) create_track(_,_,_,_) "
     "track_set_channel_(_,_,_,_,_,_,_) has_track(_,_,_) track_set(_,_,_,_,_) "
     "track_set_range(_,_,_,_,_) track_get_range(_,_,_) tracks_add_(_,_) tracks_clear(_) "
     "set_play_count(_,_,_) set_rate(_,_,_) set_start(_,_,_) set_end(_,_,_) get_play_count(_,_) "
     "get_rate(_,_) get_duration(_,_) get_start(_,_) get_end(_,_) set_interval_time(_,_,_) "
     "get_interval_time(_,_) set_persist(_,_,_) on_event(_,_,_) "},
    {"vorn: system/mesh.modifier", "Mesh",
     "create(_) create(_,_,_) destroy(_) has(_) clear(_) set_asset(_,_) set_asset_direct(_,_) "
     "get_source_id(_) get_default_material(_) set_default_material(_,_) set_own_materials(_,_) "
     "level_get_count(_) lod_get_level_count(_) level_get_element_count(_,_) "
     "level_has_tag(_,_,_) get_tagged_level_range(_,_,_) get_tagged_levels(_,_,_) "
     "level_set_enabled(_,_,_) level_get_enabled(_,_) element_set_enabled(_,_,_,_) "
     "level_set_active(_,_,_) level_get_active(_) get_geometry(_,_,_) set_geometry(_,_,_,_) "
     "obb_intersect_ray(_,_,_,_,_,_,_) set_instanced_auto_units(_,_) "
     "get_instanced_auto_units(_) set_instanced_mode(_,_) get_instanced_mode(_) "
     "set_instanced_group(_,_) get_instanced_group(_) lod_for(_,_) lod_for_(_,_,_,_) "
     "level_get_active(_,_) get_lod_transition(_,_) get_screen_size(_,_) set_lod_bias(_,_) "
     "get_lod_bias(_) "},
    {"vorn: world/modifier", "Modifier",
     "get_attached(_) get_modifier_id(_,_) create_(_,_) take_created() destroy_(_,_) has(_,_,_) "
     "has_attached(_,_) set_error(_,_,_,_) reload(_,_) has_error(_,_,_) has_error(_,_) "},
    {"vorn: world/scene", "Stage",
     "create_(_,_) has(_) list(_) take_loaded_(_) "},
    {"vorn: world/scene", "Scene",
     "create_(_,_) loaded(_,_) root(_,_) set_data(_,_,_,_,_) remove_data(_,_,_) get_data(_,_,_) "
     "get_data_serialized(_,_) get_data_tags(_) serialize_data_to_file(_,_,_) "
     "load_serialized_data(_,_) "},
    {"vorn: world/prototype", "Prototype",
     "create_(_,_) create_(_,_,_,_,_,_) create_detached_(_,_,_,_,_) "},
    {"vorn: world/prototype", "Entity",
     "create(_) create(_,_) destroy(_) duplicate(_) duplicate(_,_) get_visual_obb(_) get(_) "
     "get_uuid(_) set_uuid(_,_) get_context_id(_) get_context_origin(_) "
     "get_context_instance_uuid(_) get_context_data_uuid(_) get_context_type(_) get_context(_) "
     "get_context_address(_,_) get_context_is_direct(_,_) list_context_all(_) "
     "list_context_direct(_) list_context_modifiers_created(_) get_origin_address(_) "
     "init_into_context(_,_) init_into_context(_,_,_) get_folder(_) set_folder(_,_) "
     "get_asset_id(_) set_asset_id(_,_) get_context_asset_id(_) set_context_asset_id(_,_) "
     "name(_) get_name(_) set_name(_,_) get_named_in(_,_) get_named_all_in(_,_) get_named(_,_) "
     "get_named_all(_,_) get_world(_) valid(_) valid_handle(_) get_addressed_in(_,_) "
     "get_addressed(_,_) get_relative_address(_,_) get_addressed_context(_,_) note_add(_,_) "
     "note_remove(_,_) note_has(_,_) notes(_) "},
    {"vorn: world", "Clock",
     "create(_,_,_) time(_,_) "},
    {"vorn: world", "UI",
     "create(_,_,_,_,_,_,_) destroy(_) has(_) commit(_) commit_now(_) event_cancel(_,_) "
     "event_cancelled(_,_) event_make_id(_) set_camera(_,_) set_render_mode(_,_) "
     "set_layout_mode(_,_) set_color_space(_,_) get_color_space(_) set_debug_mode(_,_) "
     "set_material_basis(_,_,_) set_bounds(_,_,_,_,_,_) get_opacity(_) set_opacity(_,_) "
     "get_scale(_) set_scale(_,_) get_pos(_) get_size(_) get_debug_control(_) "
     "get_debug_draw_depth(_) focus_invalidate(_) get_input_node(_) set_input_node(_,_) "
     "any_marked() any_focused() get_focused(_) get_captured(_) get_marked(_) get_dragging(_) "
     "get_control_count(_) get_control(_,_) get_named(_,_) get_named_all(_,_) focus(_) "
     "unfocus(_) mark(_) unmark(_) capture(_) uncapture(_) bring_to_front(_) "
     "control_at_point(_,_,_) controls_at_point(_,_,_) mouse_to_canvas(_,_,_) "
     "canvas_to_world(_,_,_) draw_depth_of(_,_) get_style_for_(_) palette_color(_,_) "
     "set_palette(_,_) get_palette(_) set_ui_palette(_,_) draw_text(_,_,_,_,_,_,_,_,_,_,_,_) "
     "draw_text(_,_,_,_,_,_,_,_,_,_,_,_,_) draw_image(_,_,_,_,_,_,_,_,_,_,_) "
     "draw_gradient(_,_,_,_,_,_,_,_,_) draw_style_gradient(_,_,_,_,_,_,_) "
     "draw_style_gradient(_,_,_,_,_,_,_,_,_) draw_quad(_,_,_,_,_,_,_,_) "
     "draw_circle(_,_,_,_,_,_,_,_,_,_) draw_line_(_,_,_,_,_,_,_) draw_rect_(_,_,_,_,_,_,_,_) "
     "draw_rect_detailed_(_,_,_,_,_,_,_,_,_,_) draw_quad_detailed(_,_,_,_,_,_,_,_,_,_) "
     "draw_ring_(_,_,_,_,_,_,_,_,_,_) draw_path_(_,_,_,_) internal_ui_render_commit_(_) "
     "internal_ui_render_reset_(_) internal_control_unset_render_(_) "
     "internal_define_type_render_(_,_) internal_take_pending_renders_() "
     "internal_finish_deferred_render_() internal_set_render_log_(_) "
     "internal_define_control_render_(_,_) internal_define_type_process_(_,_) "
     "internal_define_type_init_(_,_) internal_take_pending_inits_() "
     "internal_define_control_process_(_,_) internal_undefine_control_process_(_) "
     "internal_undefine_control_render_(_) internal_control_unset_events_(_) "
     "internal_control_unset_process_(_) internal_listen_(_) internal_emit_(_,_) get_string(_) "
     "set_string(_,_) "},
};

// The service classes of the render, draw, blocks, assets and audio modules, in the same form.
inline constexpr ApiClass kServiceApi[] = {
    {"vorn: draw", "Draw",
     "create(_) create(_,_,_,_) destroy(_) valid(_) clear(_) commit(_) get_geometry(_) "
     "rect_(_,_,_,_,_,_,_,_) rect_detailed_(_,_,_,_,_,_,_,_,_,_) quad(_,_,_,_,_,_,_,_) "
     "quad_detailed(_,_,_,_,_,_,_,_,_,_) ngon_(_,_,_,_,_,_,_,_,_) ngon_solid(_,_,_,_,_,_,_,_,_) "
     "ring_(_,_,_,_,_,_,_,_,_,_) circle(_,_,_,_,_,_,_,_,_,_) line_(_,_,_,_,_,_,_) "
     "plus_(_,_,_,_) path_(_,_,_,_) path_rounded_(_,_,_,_,_,_,_) path_smooth_(_,_,_,_,_,_,_) "
     "poly_rounded_solid_(_,_,_,_,_,_) poly_smooth_solid_(_,_,_,_,_,_) "
     "text(_,_,_,_,_,_,_,_,_,_,_,_) image(_,_,_,_,_,_,_,_,_,_) path3D_detailed_(_,_,_) "
     "path3D_shaped_(_,_,_,_,_) path3D_(_,_,_,_) line3D_(_,_,_,_) plus3D_(_,_,_,_) "
     "ring3D_(_,_,_,_,_,_,_) sphere3D_slice_(_,_,_,_,_,_,_) frustum_(_,_,_,_) camera_(_,_,_) "
     "renderset_bvh(_,_) bvh_(_,_,_,_) primitive_cache_count() box_(_,_,_,_,_,_,_,_) "
     "sphere_(_,_,_,_,_,_,_,_) plane_(_,_,_,_,_,_,_,_,_) cylinder_(_,_,_,_,_,_,_,_) "
     "cone_(_,_,_,_,_,_,_,_,_) disk_(_,_,_,_,_,_,_) torus_(_,_,_,_,_,_,_,_,_) "
     "tube_(_,_,_,_,_,_,_,_,_) icosphere_(_,_,_,_,_,_,_) capsule_(_,_,_,_,_,_,_,_,_) "
     "arrow_(_,_,_,_,_,_,_,_,_,_) hemisphere_(_,_,_,_,_,_,_,_) prism_(_,_,_,_,_,_,_,_) "},
    {"vorn: blocks", "Block",
     "define(_,_) has(_) get_type_id(_) type_key(_) make_key_for(_,_) stamp(_) layout(_) "
     "move_to_current_layout(_) field_removed(_,_) field_order(_) map_field_index(_,_,_) "
     "default_for_type(_) create(_) frame_create(_) type_create(_,_) create(_,_) valid(_) "
     "destroy(_) duplicate(_) valid_instance(_,_) append(_,_) merge_instances(_,_,_) add(_,_) "
     "remove(_,_) count(_) capacity(_) clear(_) reserve(_,_) trim(_) set_handle(_,_,_) "
     "get_handle(_,_) get_handle(_,_,_) get(_,_) get(_,_,_) get_at(_,_) set_transient(_,_,_,_) "
     "get_transient(_,_) get_parent(_) get_root_path(_,_,_,_) get_root_block(_,_,_,_) "
     "filter_handles(_,_,_,_) compile_to_bytes(_) compile_to_file(_,_) compile_to_vn_file(_,_) "
     "compile_to_vn(_) compile_instance_to_vn(_,_,_) parse(_) parse_onto(_,_,_) "
     "parse_fields_vn(_,_,_) append(_,_,_) field_count(_) field_name(_,_) field_index(_,_) "
     "field_type(_,_) field_type_id(_,_) field_type_id_path(_,_,_) field_is_array(_,_) "
     "make_special_index(_,_) field_get(_,_,_) field_get(_,_,_,_) field_get_path(_,_,_) "
     "field_set(_,_,_,_) field_set(_,_,_,_,_) field_set_path(_,_,_,_) "
     "field_reset_to_default(_,_,_) field_path_leaf(_,_,_) get_leaf_info(_,_,_) "
     "get_field_path_skip_array(_,_,_) field_array_count(_,_,_) field_array_capacity(_,_,_) "
     "field_path_is_array(_,_,_) field_path_has(_,_,_) field_path_array_count(_,_,_) "
     "field_array_resize(_,_,_,_) field_array_add(_,_,_) field_array_remove(_,_,_,_) "
     "field_array_swap(_,_,_,_,_) field_array_clear(_,_,_) field_path_array_remove(_,_,_) "
     "field_array_index_of_element_id(_,_,_,_) field_array_get_element_id(_,_,_,_) "
     "field_array_set_element_id(_,_,_,_,_) field_array_get_element_order(_,_,_,_) "
     "field_array_set_element_order(_,_,_,_,_) field_array_get_element_order_range(_,_,_) "
     "variant_get(_,_,_,_) variant_has(_,_,_,_) variant_set(_,_,_,_,_) variant_remove(_,_,_,_) "
     "field_get_options(_,_) field_get_options(_,_,_) field_path_get_options(_,_,_) "
     "field_get_option_tag(_,_,_,_) field_get_option_tag(_,_,_,_,_) "
     "field_path_get_option_tag(_,_,_,_,_) clear_options(_,_,_) clear_options_path(_,_,_) "
     "push_option_tags(_,_,_,_,_,_) push_option_tags_path(_,_,_,_,_,_) field_get_group(_,_) "
     "field_get_display(_,_) field_get_tag(_,_) field_get_tag(_,_,_) field_get_tags(_,_,_) "
     "field_get_tag_names(_,_) field_get_hidden(_,_,_) field_get_watched_by(_,_) "
     "query_vis_(_,_) field_get_modified(_,_,_) field_get_modified(_,_,_,_) "
     "field_set_modified(_,_,_,_) field_set_modified(_,_,_,_,_) "
     "field_path_set_modified(_,_,_,_) field_get_modified_kind(_,_,_) "
     "field_get_modified_kind(_,_,_,_) field_path_get_modified_kind(_,_,_) "
     "clear_modified_live(_,_) has_modified_live(_,_) emit(_,_,_,_,_) listen(_,_) "
     "listen_history(_,_) unlisten(_,_) history_unlisten(_,_) set_record_history(_,_) "
     "set_max_history(_,_) get_current_change_id() make_field_snapshot(_,_,_) "
     "make_instance_snapshot(_,_) apply_snapshot(_,_,_) push_field_snapshot(_,_,_,_) "
     "push_field_snapshot(_,_,_,_,_) pop_field_snapshot(_,_,_,_) "},
    {"vorn: blocks", "BlockAnim",
     "create() destroy(_) count(_) add(_,_,_,_,_,_) tick(_,_) pause(_,_) resume(_,_) stop(_,_) "
     "cancel(_,_) is_active(_,_) get_progress(_,_) "},
    {"vorn: assets", "Assets",
     "db_init() db_destroy(_) db_default() db_default_set(_) db_set_mode(_,_) db_compile(_) "
     "db_parse(_) db_commit(_) db_commit_post(_) db_commit_refs(_) db_define_root(_,_,_,_) "
     "db_add_root_path(_,_,_,_) db_index_root(_,_) db_index_roots(_) db_root_index(_,_) "
     "watch_roots(_) db_add_ignore(_,_) db_add_item(_,_,_,_) db_add_item_with_id(_,_,_,_) "
     "db_add_item_with_id(_,_,_,_,_) db_make_item(_,_,_,_) db_remove_item(_,_) "
     "db_asset_from_path(_,_) db_asset_from_id(_,_) db_asset_from_uuid(_,_) "
     "db_asset_get_root(_,_) db_has(_,_) db_is_folder(_,_) list(_) list(_,_) list(_,_,_) "
     "list(_,_,_,_) list_folders(_,_,_) list_folders_with(_,_) modified_folders(_,_,_) "
     "list_ids(_,_) filter_(_,_,_) db_list_tags(_) db_get_tags(_,_) db_get_tagged(_,_) "
     "db_get_tagged_from_list(_,_) db_add_tags(_,_,_) db_remove_tags(_,_,_) "
     "db_tag_descendants(_,_) db_tag_parent(_) db_tag_root(_) db_reset_references(_,_) "
     "db_add_reference(_,_,_) db_add_dependency(_,_,_) db_get_references(_,_) "
     "db_get_referenced_by(_,_) db_get_dependencies(_,_) db_get_dependents(_,_) "
     "db_add_broken(_,_,_,_) db_get_broken(_,_) modify(_,_) db_begin_modified_view(_) "
     "db_end_modified_view(_) is_modified(_,_,_) unmodified(_,_,_,_) modified(_,_) "
     "modified(_,_,_) modified(_,_,_,_) modified(_,_,_,_,_) db_changed(_) "
     "db_version_changed(_,_,_) db_get_asset_state_(_,_,_) has_data(_,_) get_data(_,_) "
     "get_handle(_,_) set_handle(_,_,_) get_id_from_handle(_,_) get_block(_) get_image(_) "
     "get_material(_) has_material(_) has_material_basis(_) get_script(_) "
     "load_render_pipeline(_,_) dev_load_parcel(_,_) compile_mesh(_,_,_,_) "
     "compile_mesh_skeleton(_,_,_,_) compile_mesh_clip(_,_,_,_,_,_) "
     "compile_mesh_node_anim(_,_,_) get_mesh_materials(_) get_mesh_clip_list(_) "
     "get_mesh_node_anim_list(_) get_mesh_skeleton_roots(_) compile_images(_) "
     "compile_fonts(_,_,_) parse_aseprite_(_,_) compile_shaders_(_,_) shader_imports(_,_) "},
    {"vorn: assets", "Strings",
     "add_(_,_) get(_) "},
    {"vorn: render", "Image",
     "create_(_) destroy(_) valid(_) white() zero() sh_coeffs(_) generate_mipmaps(_) "
     "redefine_(_,_) update(_,_,_,_,_,_,_,_) get_type(_) get_pixel_format(_) "
     "get_mipmap_levels(_) get_array_length(_) get_width(_) get_height(_) get_depth(_) "
     "get_sample_count(_) get_bytes(_,_) encode(_,_,_) from_data(_) from_data_into(_,_,_,_) "
     "get_resource(_) "},
    {"vorn: render", "Atlas",
     "create(_,_) valid(_) destroy(_) get_size(_) get_material(_) get_image(_) "
     "rect_add(_,_,_,_,_) rect_remove(_,_) rect_exists(_,_) rect_get_frame(_,_) "
     "rect_get_rect(_,_) rect_get_rotated(_,_) rect_get_pivot(_,_) rect_count(_) "
     "rect_id_at(_,_) rect_get_region_(_,_,_) "},
    {"vorn: audio", "Audio",
     "source_(_) cue_(_) container_(_) kind_of(_) valid(_) loaded(_) duration(_) play(_,_) "
     "play(_,_,_,_) loop(_,_) loop(_,_,_,_) stop(_) stop(_,_) playing(_) volume(_,_) "
     "volume_of(_) pan(_,_) pan_of(_) pitch(_,_) pitch_of(_) pause(_,_) pause_of(_) "
     "set3D(_,_,_,_,_,_,_) set_listener(_,_,_,_) "},
    {"vorn: audio", "Bus",
     "create(_,_) destroy(_) valid(_) set_channels(_,_) set_volume(_,_) get_volume(_) "},
    {"vorn: render", "Render",
     "create_path() destroy_path(_) valid_path(_) path_remove(_,_) path_update_(_,_,_) "
     "path_add_render_layer_(_,_,_) path_add_render_layers_(_,_,_,_,_) "
     "path_add_pass_layer_(_,_,_) path_add_compute_layer_(_,_,_,_,_) define_resource(_,_) "
     "undefine_resource(_) create_render_view_(_,_,_,_,_,_,_) destroy_render_view(_) "
     "render_view_set_(_,_,_,_,_,_,_,_) render_view_set_target_(_,_,_,_) view_set_data(_,_,_) "
     "view_set_data(_,_,_,_) view_get_data(_,_) submit_(_,_,_,_,_,_,_) "
     "submit_now_(_,_,_,_,_,_,_,_) submit_view_(_,_,_) submit_now_view_(_,_,_,_) create_set() "
     "destroy_set(_) valid_set(_) set_add(_,_) set_remove(_,_) set_get_geometry(_,_) "
     "set_get_count(_) set_bvh_set_type(_,_) set_bvh_force_sync(_) set_watch_changes(_,_) "
     "set_is_watched(_) set_geo_state(_,_,_,_) set_get_geo_state(_,_,_) set_state_filter(_,_,_) "
     "set_inherit_states(_,_) set_bvh_ray_closest_(_,_,_,_) set_bvh_ray_closest_(_,_,_,_,_) "
     "set_bvh_ray_all_(_,_,_,_) set_bvh_ray_all_(_,_,_,_,_) set_bvh_query_aabb(_,_,_,_) "
     "set_bvh_query_aabb_into(_,_,_,_,_,_,_) set_bvh_any_aabb(_,_,_) set_bvh_bounds(_,_) "
     "set_bvh_bounds_in_(_,_,_) set_bvh_frustum_bounds_in_(_,_,_,_) "
     "set_bvh_query_frustum(_,_,_) set_get_nearest_vertices_screen_(_,_,_,_,_,_) "
     "set_bvh_geo_triangle_count(_,_) define_vertex_format_(_,_) undefine_vertex_format(_) "
     "define_sampler_state_(_,_) undefine_sampler_state(_) define_compute(_,_,_,_) "
     "undefine_compute(_) dispatch(_,_,_,_,_) create_vertex_buffer(_,_) "
     "vertex_buffer_get_size(_) vertex_buffer_get_data(_,_,_,_) vertex_buffer_replace(_,_,_) "
     "vertex_buffer_update(_,_,_,_,_) destroy_vertex_buffer(_) create_index_buffer(_,_) "
     "create_index_buffer32(_,_) index_buffer_get_size(_) index_buffer_get_data(_,_,_,_) "
     "index_buffer_replace(_,_,_) index_buffer_update(_,_,_,_,_) destroy_index_buffer(_) "
     "pack_block_(_,_,_,_,_,_,_) pack_block_rows_(_,_,_) pack_batch_begin(_) pack_batch_end() "
     "supports(_) swapchain_formats_() get_gradient_atlas() window_set_title(_) display_scale() "
     "display_dpi() window_w() window_h() window_state() window_focus() window_hide(_) "
     "drawable_w() drawable_h() drawable_ratio() get_path_vertices(_,_,_,_,_,_,_,_,_,_,_,_,_) "
     "get_path_vertex_count(_,_,_,_,_,_) create_text(_,_,_,_,_) destroy_text(_) valid_text(_) "
     "text_set_text_buffer(_,_) text_set_enable_markup(_,_) text_get_enable_markup(_) "
     "text_commit(_) text_get_geometry(_) text_set_outline(_,_,_,_,_) "
     "text_set_shadow(_,_,_,_,_) text_set_attr(_,_,_,_,_,_) text_attr_clear(_) "
     "text_set_pos(_,_,_,_) text_set_align(_,_,_) text_set_bounds(_,_,_,_,_) "
     "text_set_max_visible(_,_) text_get_max_visible(_) text_set_max_visible_rate(_,_) "
     "text_get_max_visible_rate(_) text_get_extents(_,_,_) text_get_character_bounds(_,_) "
     "text_get_character_count(_) text_character_at(_,_,_) text_attr_at(_,_,_,_) "
     "text_get_attr_string(_,_,_) text_world_to_local(_,_,_) text_set_hover_point(_,_,_) "
     "text_set_hover_cluster(_,_) text_get_hover_cluster(_) make_key(_,_) make_key(_,_,_) "
     "make_key(_,_,_,_) make_key(_,_,_,_,_) "},
};

// The render module's resource classes, the font, UI control and 2D shape classes.
inline constexpr ApiClass kRenderUiApi[] = {
    {"vorn: render", "Geometry",
     "create(_,_,_,_,_) create(_,_,_) destroy(_) valid(_) set_vertex_buffer(_,_,_) "
     "get_vertex_buffer(_,_) get_index_buffer(_) get_vert_count(_) set_vert_count(_,_) "
     "get_instance_count(_) set_instance_count(_,_) set_indirect(_,_,_,_,_) "
     "set_indirect_count(_,_,_,_,_,_,_) clear_indirect(_) set_input_buffer_(_,_,_,_,_) "
     "clear_input_buffer(_,_) set_world_matrix(_,_) set_world(_,_,_,_) set_local(_,_,_,_) "
     "set_aabb(_,_,_,_,_,_,_) get_aabb(_) get_world_obb(_) obb_intersect_ray(_,_,_,_,_,_,_) "
     "set_scissor(_,_) get_scissor(_) set_material(_,_) get_material(_) compatibility_error(_,_) "
     "set_stencil_references(_,_,_) set_flags(_,_) get_flags(_) set_instance_group(_,_) "
     "get_instance_group(_) layer_include_add(_,_) layer_include_remove(_,_) layer_exclude_add(_,_) "
     "layer_exclude_remove(_,_) input_set(_,_,_) input_clear(_,_) input_overridden(_,_) "},
    {"vorn: render", "Material",
     "define_(_,_) undefine(_) create(_) destroy(_) valid(_) clone(_) get_basis_id(_) get_source_id(_) "
     "set_source_id(_,_) set_stencil_references(_,_,_) get_input_list(_) get_input_type(_,_) "
     "has_input(_,_) is_input_array(_,_) get_input_count(_,_) get_input_image(_,_) set_input_(_,_,_) "
     "has_instanced_input(_,_) input_set(_,_,_) input_clear(_,_) input_overridden(_,_) query(_) "
     "query_(_,_,_) query_input_(_,_,_,_) "},
    {"vorn: render", "MaterialInputBlock",
     "create(_,_,_,_) get_defined(_) has_input(_,_) is_input_array(_,_) set_(_,_,_) set_floats(_,_,_) "
     "set_bytes(_,_,_) "},
    {"vorn: render", "Instances",
     "add(_) remove(_,_) clear(_) valid(_,_) count(_) index(_,_) reserve(_,_) at(_,_) active(_) "
     "automatic(_) set_automatic(_,_) set_world_(_,_,_) set_world(_,_,_,_,_) input_set(_,_,_,_) "
     "input_clear(_,_,_) input_overridden(_,_,_) "},
    {"vorn: render", "InputBuffer",
     "create(_,_,_,_) create_(_) destroy(_) stride(_) element_size(_) count(_) packed_stride(_) "
     "field_size(_,_) set_field(_,_,_,_,_) set_elements(_,_,_,_) resize(_,_) define_block(_,_) "
     "set_from_block(_,_,_,_) "},
    {"vorn: render", "Clip",
     "get_duration(_) destroy(_) valid(_) "},
    {"vorn: render", "Skeleton",
     "destroy(_) valid(_) "},
    {"vorn: render", "Skin",
     "create(_) destroy(_) valid(_) source_skeleton(_) set_source_skeleton(_,_) element_count(_) "
     "add_element(_,_) "},
    {"vorn: render", "Pose",
     "create(_) destroy(_) valid(_) reset(_) copy(_,_) get_bone_pos(_,_) get_bone_pos_joint(_,_) "
     "get_bone_right(_,_) get_bone_up(_,_) get_bone_forward(_,_) get_bone_rotation(_,_) "
     "get_bone_euler(_,_) "},
    {"vorn: render", "PoseGraph",
     "create(_) destroy(_) valid(_) pose(_) tick(_,_) set_time(_,_) get_time(_) node_add(_,_) "
     "node_remove(_,_) node_at(_,_) node_index(_,_) node_count(_) "},
    {"vorn: render", "PoseNode",
     "create(_) destroy(_) valid(_) pose(_) block(_) "},
    {"vorn: render/font", "Font",
     "get_page_image(_,_) get_glyph(_,_) get_sdf_radius(_) "},
    {"vorn: ui/control", "Control",
     "create(_) internal_create_typed_(_,_) destroy(_) destroy_children(_) clear(_,_) valid(_) get(_) "
     "exists(_) get_data(_) get_ui(_) get_entity(_) get_attached(_) set_type(_,_) get_type(_) "
     "set_id(_,_) get_id(_) set_name(_,_) get_name(_) name(_) get_named_in(_,_) get_named_all_in(_,_) "
     "get_style_id(_) set_style_id(_,_) set_bounds_abs(_,_,_,_,_) set_bounds(_,_,_,_,_) "
     "set_pos_abs(_,_,_) set_pos(_,_,_) set_size(_,_,_) get_pos_x(_) get_pos_y(_) get_width(_) "
     "get_height(_) get_pos_x_abs(_) get_pos_y_abs(_) contains(_,_,_) get_bounds(_,_) "
     "get_bounds_abs(_,_) get_render_bounds(_,_) children_bounds(_,_) get_visible(_) set_visible(_,_) "
     "get_clip(_) set_clip(_,_) can_see(_) can_see_area(_,_) can_see_point(_,_) point_inside(_,_) "
     "get_opacity(_) set_opacity(_,_) get_scale(_) get_scale_resolved(_) set_scale(_,_) "
     "get_render_scale(_) set_render_scale(_,_) get_render_offset_x(_) get_render_offset_y(_) "
     "set_render_offset(_,_,_) get_render_origin_x(_) get_render_origin_y(_) set_render_origin(_,_,_) "
     "get_draw_scale(_) get_depth(_) get_depth_offset(_) set_depth_offset(_,_) get_nodes(_) "
     "get_allow_input(_) set_allow_input(_,_) get_allow_keys(_) set_allow_keys(_,_) get_allow_tab(_) "
     "set_allow_tab(_,_) get_allow_bounds_event(_) set_allow_bounds_event(_,_) set_allow_drag(_,_,_) "
     "get_disabled(_) set_disabled(_,_) set_system_cursor(_,_) get_input_inside(_) "
     "get_input_pressed(_) press(_,_) enter(_,_) set_droppable_tags(_,_) get_droppable_tags(_) "
     "set_droppable_flags(_,_) get_droppable_flags(_) set_droppable_payload(_,_) "
     "get_droppable_payload(_) get_parent(_) child_count(_) child_index(_,_) child_get(_,_) "
     "child_add(_,_,_) child_remove(_,_) child_move(_,_,_) child_at_point(_,_,_) "
     "child_index_at_point(_,_,_) set_contain(_,_) get_contain(_) set_behave(_,_) get_behave(_) "
     "set_margin(_,_,_,_,_) get_margin(_) set_padding(_,_,_,_,_) set_limits(_,_,_,_,_) "
     "set_percents(_,_,_) set_width_percent(_,_) set_height_percent(_,_) "},
    {"vorn: ui/button.control", "UIButton",
     "create(_) set_text(_,_) get_text(_) "},
    {"vorn: ui/scroll.control", "UIScroll",
     "create(_) add(_,_) remove(_,_) clear(_,_) refresh(_) set_scroll(_,_,_) set_scroll_v(_,_) "
     "set_scroll_h(_,_) get_scroll_v(_) get_scroll_h(_) set_percent(_,_,_) set_percent_v(_,_) "
     "set_percent_h(_,_) get_percent_v(_) get_percent_h(_) can_scroll_v(_) can_scroll_h(_) count(_) "
     "get(_,_) index(_,_) "},
    {"vorn: ui/list.control", "UIList",
     "create(_) add(_,_) remove(_,_) clear(_,_) refresh(_) set_scroll(_,_,_) set_scroll_v(_,_) "
     "set_scroll_h(_,_) get_scroll_v(_) get_scroll_h(_) set_percent(_,_,_) set_percent_v(_,_) "
     "set_percent_h(_,_) get_percent_v(_) get_percent_h(_) can_scroll_v(_) can_scroll_h(_) count(_) "
     "get(_,_) index(_,_) set_flex_width(_,_) "},
    {"vorn: ui/slider.control", "UISlider",
     "create(_) "},
    {"vorn: ui/panel.control", "UIPanel",
     "create(_) "},
    {"vorn: ui/check.control", "UICheck",
     "create(_) "},
    {"vorn: ui/image.control", "UIImage",
     "create(_) "},
    {"vorn: ui/progress.control", "UIProgress",
     "create(_) "},
    {"vorn: ui/window.control", "UIWindow",
     "create(_) set_text(_,_) get_text(_) set_collapsed(_,_) close(_) "},
    {"vorn: ui/text.control", "UIText",
     "create(_) set_text(_,_) get_text(_) select_all(_) has_selected(_) invalidate(_,_) "},
    {"vorn: ui/label.control", "UILabel",
     "create(_) internal_set_text_(_,_) get_text(_) get_text_extents(_,_,_) internal_auto_size(_) "},
    {"vorn: shape2D", "Shape2D",
     "create_poly(_,_,_,_) create_ngon(_,_,_,_,_) create_rect(_,_,_,_,_) create_circle(_,_,_,_) "
     "destroy(_) set_pos(_,_) set_rotation(_,_) set_scale(_,_) get_type(_) get_pos(_) get_bounds(_,_) "
     "get_rotation(_) get_scale(_) get_verts(_) get_radius(_) "},
    {"vorn: shape2D", "Ray2D",
     "create(_,_,_) set(_,_,_,_) set_start(_,_) set_end(_,_) set_type(_,_) get_start(_) get_end(_) "
     "get_type(_) "},
    {"vorn: sat2D", "SAT2D",
     "collide_shape(_,_) collide_shapes(_,_) contains(_,_) sweep_shape(_,_,_) raycast_ray(_,_) "
     "raycast_rays(_,_) raycast_shape(_,_) raycast_shapes(_,_) "},
};

// The classes of the io module, and of the input, wire, net, process, stream and mesh content
// modules.
inline constexpr ApiClass kIoApi[] = {
    {"vorn/io", "Regex",
     "exec_(_) "},
    {"vorn/io", "HandleTag",
     "tag(_,_) untag(_) check_tag(_,_) "},
    {"vorn/io", "Set",
     "destroy(_) valid(_) get(_,_) count(_) create(_) clear(_) reserve(_,_) contains(_,_) "
     "contains_tagged(_,_) add(_,_) add_tagged(_,_) remove(_,_) remove_tagged(_,_) "},
    {"vorn/io", "UInt64",
     "toString "},
    {"vorn/io", "Ptr",
     "valid() "},
    {"vorn/io", "Ply",
     "parse(_,_) "},
    {"vorn/io", "Handles",
     "add(_) remove(_) get(_) valid(_) "},
    {"vorn/io", "IO",
     "internal_init() internal_wait_for_debugger() class_fields(_) string_trim(_) wildcard_match(_,_) "
     "module_search_roots(_) project_search_roots(_) resolve_modules_(_,_,_) init_default_asset_db(_) "
     "db_define_root(_,_,_,_) base64_encode(_) base64_decode(_) pair_16(_,_) unpair_16(_,_) tray(_,_) "
     "image_info(_) image_load(_,_) image_resize(_,_,_,_,_,_) image_sh_coeffs(_,_) "
     "image_save(_,_,_,_,_,_) image_save_ktx(_,_,_,_,_,_,_) image_encode(_,_,_,_,_) "
     "modify_exe(_,_,_,_) image_failure_reason() pack_rects(_,_,_,_) hash_32_combine(_,_) "
     "hash_64_combine(_,_) hash_64(_) hash_64_string(_) hash_64_file(_) hash_128_file(_) "
     "sha256_file(_) hash_64_hex(_) hash_32(_) hash_32_string(_) hash_32_hex(_) mash(_) "
     "filewatch_add(_) filewatch_remove(_) set_log_level(_) set_log_level() apply_settings_vn(_,_) "
     "apply_config_vn(_,_) load_entry_configs(_,_) start_file_log_(_,_) timestamp() date_and_time() "
     "date_and_time(_) date_and_time(_,_) time_since_epoch_utc() runtime_game_init() "
     "runtime_game_ready() runtime_game_entry() plugin_load_(_,_) plugin_unload_(_) exists(_) "
     "http_(_,_,_,_,_,_,_,_) http_sync_(_,_,_,_) http_cancel_(_) delete_path(_) copy_path(_,_,_) "
     "rename_path(_,_) zip_decompress(_) zip_compress(_) zip_compress_bytes(_) zstd_decompress(_) "
     "zstd_compress_(_,_) zstd_compress_bytes_(_,_) zip_extract(_,_) zip_path_(_,_,_,_) "
     "modified_time(_) make_directory(_,_) is_directory(_) is_directory_empty(_) home_directory() "
     "process_path() process_exec_detached(_,_,_) process_exec_running(_) app_directory() "
     "prefs_directory(_,_) env_get(_) env_set(_,_) env_unset(_) env_path_add(_) os() "
     "list_directory_(_,_,_) cwd() set_cwd(_) shutdown() isatty(_) clipboard_get() clipboard_set(_) "
     "path(_) parse_vn_(_,_,_) stringify_vn(_,_,_,_,_) show_dialog(_,_,_,_,_) get_log(_) set_log(_) "
     "get_log_seq() get_log_messages(_) printf(_) eval(_,_) run_task(_,_,_) make_vm(_) destroy_vm(_) "
     "make_string_handle(_) destroy_string_handle(_) get_string_handle(_) plot_define(_,_,_) "
     "plot_define(_,_,_,_) plot(_,_) plot_list() plot_history(_) plot_latest(_) plot_average(_) "
     "report_crashes() emit(_) "},
    {"vorn/io", "Proc",
     "create(_,_,_,_) running(_) terminate(_) pid(_) exit_code(_) on_output(_,_) destroy(_) "},
    {"vorn/io", "Dev",
     "connect() disconnect() state() send(_) set_() "},
    {"vorn/io", "Client",
     "create(_) destroy(_) request_(_,_) "},
    {"vorn/io", "Server",
     "create(_,_) destroy(_) get_(_,_,_) get_async(_,_,_) post_async(_,_,_) post_(_,_,_) "},
    {"vorn/io", "Stdio",
     "create() destroy(_) listen(_,_) stop(_) write(_,_) "},
    {"vorn/io", "Source",
     "read_(_) write_(_,_) write_bytes_(_,_) seek_(_,_) tell_() close_() "},
    {"vorn/io", "Process",
     "run_(_,_,_) "},
    {"vorn: input", "Input",
     "key_state_down(_) key_state_pressed(_) key_state_released(_) scan_state_down(_) "
     "scan_state_pressed(_) scan_state_released(_) mouse_state_down(_) mouse_state_pressed(_) "
     "mouse_state_released(_) mouse_state_wheel() mouse_x() mouse_y() mouse_x_rel() mouse_y_rel() "
     "set_mouse_system_cursor(_) push_mouse_system_cursor(_,_,_) pop_mouse_system_cursor(_) "
     "set_mouse_cursor(_,_,_) set_mouse_pos(_,_) set_mouse_visible(_) set_mouse_capture(_) "
     "get_mouse_capture() gamepad_state_down(_,_) gamepad_state_pressed(_,_) "
     "gamepad_state_released(_,_) gamepad_state_axis(_,_) define_node_front(_,_,_,_,_) "
     "define_node_back(_,_,_,_,_) define_node_after(_,_,_,_,_,_) define_node_before(_,_,_,_,_,_) "
     "undefine_node(_) node_defined(_) apply_graph(_,_) unapply_graph(_) clear_graph() "
     "channels_active(_,_) channels_active(_) channels_state(_) channels_at(_) channels_plus_at(_) "
     "channels_minus_at(_) channels_set(_,_,_,_) channels_add(_,_,_) channels_remove(_,_,_) "
     "set_events(_) define_event(_,_,_) define_event(_,_) undefine_event(_,_) undefine_event(_) "
     "listen_for_event(_,_,_) listen_for_event(_,_) unlisten_for_event(_) unlisten_for_event(_,_) "
     "unlisten_for_event(_,_,_) listen_for_(_,_,_) unlisten(_) unlisten(_,_,_) unlisten(_,_) "
     "event_active(_,_) event_began(_,_) event_ended(_,_) "},
    {"vorn: wire", "Wire",
     "make_id(_) make_id(_,_) connect_(_,_) disconnect_(_) send(_,_) send(_,_,_,_) "},
    {"vorn: net", "NetAddress",
     "resolve(_) status(_) wait(_,_) string(_) close(_) "},
    {"vorn: net", "TCP",
     "connect(_,_) connect_to(_,_) listen(_) accept(_) on_connect(_,_) close(_) "},
    {"vorn: net", "UDP",
     "open(_) send(_,_,_,_) send_to(_,_,_,_) recv(_) on_data(_,_) close(_) "},
    {"vorn: io/process", "Process",
     "create_(_) run_(_) pid(_) input(_) output(_) errors(_) kill(_,_) wait(_) poll(_) valid(_) "
     "close(_) "},
    {"vorn: io/stream", "Stream",
     "memory() on_data(_,_) on_close(_,_) write(_,_) pending(_) close(_) "},
    {"vorn: mesh_content", "MeshContent",
     "create(_) valid(_) destroy(_) block(_) instance(_) texture_bytes(_,_) texture_save(_,_,_) "
     "build_preview_geometries(_,_,_,_) build_skin_preview(_,_) build_skeleton_preview(_,_) "
     "build_clip_preview(_,_,_) "},
};

}  // namespace vorn::world::script_api
