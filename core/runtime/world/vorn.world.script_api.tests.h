#pragma once

// The world script API as scripts are written against it: each class with the module that
// declares it (the nav module's class may have any name: "") and its foreign signatures,
// space-separated. The world binding suite checks the engine's module files and the binder
// against it.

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

}  // namespace vorn::world::script_api
